/* The Leibniz series through a helper called once a term, after a
   recursive sum of its first hundred terms: the cost of calls. */
static double term(int k)
{
    return (k % 2 ? -4.0 : 4.0) / (2 * k + 1);
}

static double head(int k)
{
    return k < 0 ? 0.0 : term(k) + head(k - 1);
}

double pi(int N)
{
    double s = head(99);
    for (int k = 100; k < N; k++)
        s += term(k);
    return s;
}
