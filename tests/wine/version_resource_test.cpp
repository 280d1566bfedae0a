// The version resources of Zorbelt.dll and zorbelt.exe, read back with GetFileVersionInfoA as
// Explorer and installers read them, from the files beside this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Expected {
  const char* file;
  DWORD type;
  const char* description;
  const char* internal_name;
};

std::string Beside(const char* file) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of('\\') + 1) + file;
}

class VersionResource : public ::testing::TestWithParam<Expected> {};

TEST_P(VersionResource, CarriesTheProjectsVersionAndNames) {
  const Expected& e = GetParam();
  const std::string path = Beside(e.file);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << path << ": no version resource, error " << GetLastError();
  // The pointers VerQueryValueA hands out below point into this block, so it has to outlive them.
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two 16-bit parts, the first in the high word: 2.3.4 would give 0x00020003
  // here and 0x00040000 in the low half, whose last part must be zero.
  const DWORD high = (ZORBELT_VERSION_MAJOR << 16) | ZORBELT_VERSION_MINOR;
  const DWORD low = ZORBELT_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, e.type);

  // The strings are found through the translation the resource names, as readers look them up.
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // The length is in bytes, so 4 covers one pair of WORDs, language and code page. Only the first
  // pair is used.
  ASSERT_GE(length, 4u);
  char prefix[64];
  // Zero padding matters, as the block's name is eight hex digits: 0x0409 and 0x04B0 give
  // 040904b0.
  wsprintfA(prefix, "\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  const struct {
    const char* name;
    const char* value;
  } strings[] = {
      {"FileDescription", e.description}, {"FileVersion", ZORBELT_VERSION},
      {"ProductName", "Zorbelt"},         {"ProductVersion", ZORBELT_VERSION},
      {"OriginalFilename", e.file},       {"InternalName", e.internal_name},
      {"CompanyName", ZORBELT_COMPANY},   {"LegalCopyright", ZORBELT_COPYRIGHT},
  };
  for (const auto& s : strings) {
    char* value = nullptr;
    const std::string key = std::string(prefix) + s.name;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        << key;
    EXPECT_STREQ(value, s.value) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, VersionResource,
    ::testing::Values(Expected{"Zorbelt.dll", VFT_DLL, ZORBELT_DESCRIPTION, "Zorbelt"},
                      Expected{"zorbelt.exe", VFT_APP,
                               "Command-line tool for the Zorbelt USB adapter", "zorbelt"}),
    [](const ::testing::TestParamInfo<Expected>& param) {
      // GoogleTest accepts only letters, digits and underscores in these names, so the file names
      // with their dots won't do.
      return param.param.type == VFT_DLL ? std::string("Library") : std::string("Tool");
    });

}  // namespace
