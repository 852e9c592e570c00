/* Loops by goto through a switch where case 0 falls into case 1, masking most indexes. */
double pi(int N) {
  double t[8] = {1, 2, 3};
  short s[4];
  int k = 0;
again:
  switch (k % 4) {
    case 0: t[k & 7] += 0.5;
    case 1: s[k & 3]++; break;
    default: t[(k + 3) & 7] = k;
  }
  if (++k < N % 50) goto again;
  return t[0] + t[N & 7] + s[1];
}
