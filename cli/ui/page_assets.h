// The page's files, built into the tool from cli/ui/page/ (see cmake/embed-page.cmake).
#pragma once

#include <cstddef>
#include <string_view>

namespace zorbelt::cli::ui {

struct PageAsset {
  std::string_view path;  // "/", "/console.js", ...
  std::string_view type;  // its Content-Type
  std::string_view bytes;
};

// Every file of the page; a null path ends the list.
extern const PageAsset kPageAssets[];

}  // namespace zorbelt::cli::ui
