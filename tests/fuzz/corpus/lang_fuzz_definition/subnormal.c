/* Multiplies a subnormal number endlessly, so only the step budget stops it. */
double pi(int N) {
double s = 1e-310; double t = 0.9999999; while (1) { s = s * t; } return s;
}
