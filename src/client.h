// Test driver of the client: the command loop, the option menus, the tests,
// and the client state that the other units read.
#ifndef PICLIENT_CLIENT_H_
#define PICLIENT_CLIENT_H_

// Client state. IP and Port are the two command-line texts, set once before
// the first command is read. LastVersion is the version that the last
// new-version test asked for, 0 while there has been none.
extern const char* IP;
extern const char* Port;
extern int LastVersion;

static_assert(sizeof(int) == 4, "LastVersion is a 32-bit signed integer");

// Reads one command and carries it out. Returns 0 when the command loop is to
// end (command 0, or end of standard input), 1 otherwise.
int ProcessCommand();

// Pi-test menu: reads the option of command 1 and runs the pi computation
// test for option 0 (current version) or 1 (new version); complains about
// any other option.
void SendPi();

// Pi computation test: option 0 asks for version LastVersion and judges the
// result; option 1 raises LastVersion, asks for the new version, uploads its
// definition when the server asks for it and judges the result. Refuses a
// current-version test before any new version, and a new version above the
// largest int; ends the process on the fatal conditions of the connection
// and of the definition upload.
void CheckPi(int option);

// Error-test menu: reads the option of command 2 and runs the error-handling
// test of criterion option + 2 for options 0 to 4; complains about any other.
void SendError();

// Error-handling test of a criterion from 2 to 6: sends its malformed message
// (after the definition-request preamble for 5 and 6) and judges the reply.
// Leaves LastVersion as it found it.
void CheckError(int criterion);

#endif  // PICLIENT_CLIENT_H_
