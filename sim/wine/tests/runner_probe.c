/* What the runner's own test runs under it. Verbs:
 *   print TEXT          writes TEXT and a new line on standard output
 *   wait-file PATH      creates PATH.started, then waits until PATH exists (up to ten minutes)
 *   spawn-wait PATH     starts `wait-file PATH` as a child, then does the same itself
 *   append PATH TEXT    appends TEXT to the file PATH, which must exist
 *   overflow            starts a second thread, as the library does, then overflows its stack
 *   count-exit PATH N   appends a line to the file PATH, then exits with status N */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int wait_file(const char* path) {
  char started[MAX_PATH];
  HANDLE marker;
  int waited;
  snprintf(started, sizeof started, "%s.started", path);
  marker = CreateFileA(started, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (marker == INVALID_HANDLE_VALUE) return 3;
  CloseHandle(marker);
  for (waited = 0; waited < 600000; waited += 50) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(50);
  }
  return 4;
}

static int spawn_wait(const char* path) {
  char self[MAX_PATH], command[2 * MAX_PATH + 32], child_path[MAX_PATH];
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  GetModuleFileNameA(NULL, self, sizeof self);
  snprintf(child_path, sizeof child_path, "%s.child", path);
  snprintf(command, sizeof command, "\"%s\" wait-file \"%s\"", self, child_path);
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    return 5;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return wait_file(path);
}

static int append(const char* path, const char* text) {
  DWORD written = 0;
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 6;
  WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
  CloseHandle(file);
  return written == strlen(text) ? 0 : 7;
}

static DWORD WINAPI sleep_for_ever(void* running) {
  SetEvent(running);
  Sleep(INFINITE);
  return 0;
}

/* Each call keeps a page of its own, so the recursion can be neither folded nor made a loop;
 * the stack, a few megabytes, ends long before the bound. Unoptimised, as in a debug build:
 * that overflow is the one Wine 8.0 leaves hanging at "starting debugger..." (the -O2 form of
 * this function, measured, ends at once with 253). */
__attribute__((optimize("O0"))) static int descend(int depth) {
  volatile char page[4096];
  page[0] = (char)depth;
  if (depth == 1 << 30) return 0;
  return descend(depth + 1) + page[0];
}

static int overflow(void) {
  HANDLE running = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE thread = CreateThread(NULL, 0, sleep_for_ever, running, 0, NULL);
  if (thread == NULL || WaitForSingleObject(running, 10000) != WAIT_OBJECT_0) return 8;
  return descend(0);
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "print") == 0) return puts(argv[2]) < 0;
  if (argc == 3 && strcmp(argv[1], "wait-file") == 0) return wait_file(argv[2]);
  if (argc == 3 && strcmp(argv[1], "spawn-wait") == 0) return spawn_wait(argv[2]);
  if (argc == 4 && strcmp(argv[1], "append") == 0) return append(argv[2], argv[3]);
  if (argc == 2 && strcmp(argv[1], "overflow") == 0) return overflow();
  if (argc == 4 && strcmp(argv[1], "count-exit") == 0) {
    if (append(argv[2], "run\n") != 0) return 6;
    return atoi(argv[3]);
  }
  fprintf(stderr,
          "usage: runner_probe print TEXT | wait-file PATH | spawn-wait PATH | append PATH TEXT"
          " | overflow | count-exit PATH N\n");
  return 2;
}
