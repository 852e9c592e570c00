// The client state for the unit tests of the connection and protocol units
// and for the fuzz harness of the judging of a reply, which run without the
// test driver; each test or input sets what it needs.
#include "client.h"

const char* IP = "127.0.0.1";
const char* Port = "0";
int LastVersion = 0;
