/*
 * Seeds the path where Compile refuses a text and reports diagnostics.
 */
#include <nothing.h>
#define F(x) x
double pi(int N) {
  double sum = 0
  for (int i = 0; i < N; i++) sun += F(1, 2);
  return sum @ 2;
}
