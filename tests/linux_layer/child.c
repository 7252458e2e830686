/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* Started by the layer's tests, copied under chosen names: waits to be killed. */
#include <unistd.h>

int main(void) {
  for (;;) {
    pause();
  }
}
