/* The loop has no exit, so only the step budget ends evaluation. */
double pi(int N) {
double s = 0; while (1) { s = s + fmod(1e308, 4.9e-324); } return s;
}
