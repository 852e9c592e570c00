/* The Leibniz series with its terms kept in a ring of eight and summed
   from there: array writes and reads at computed indices. */
double pi(int N)
{
    double ring[8] = {0};
    double s = 0;
    for (int k = 0; k < N; k++) {
        ring[k & 7] = (k % 2 ? -4.0 : 4.0) / (2 * k + 1);
        if ((k & 7) == 7)
            for (int j = 0; j < 8; j++)
                s += ring[j];
    }
    for (int j = 0; j < (N & 7); j++)
        s += ring[j];
    return s;
}
