/* The Wallis product 2/1 * 2/3 * 4/3 * 4/5 * ... over N factor pairs, in a
   do/while loop. */
double pi(int N)
{
    double product = 1.0;
    int k = 1;
    do {
        double four = 4.0 * k * k;
        product *= four / (four - 1.0);
        k++;
    } while (k <= N);
    return 2.0 * product;
}
