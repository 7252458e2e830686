/* Started by the layer's tests, copied under chosen names: writes one byte on descriptor 3 once it
 * runs, its libraries loaded, then waits to be killed. */
#include <unistd.h>

int main(void) {
  if (write(3, "r", 1) != 1) {
    return 1;
  }
  close(3);
  for (;;) {
    pause();
  }
}
