/* Prints the library's build text through the C header. */
#include <stdio.h>

#include "zorbelt.h"

int main(void) {
  char text[50] = {0};
  if (!Zorbelt_GetVersion(INVALID_DEVICE_INDEX, 0, text)) return 1;
  printf("%s\n", text);
  return 0;
}
