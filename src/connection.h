// Server connection: one TCP connection per test, one framed reply per
// reception.
#ifndef PICLIENT_CONNECTION_H_
#define PICLIENT_CONNECTION_H_

// kResponseBytes, kSendTimeoutMs and kReplyTimeoutMs.
#include "bounds.h"

// Returns the descriptor of a new blocking TCP connection to IP:Port (the
// command-line texts, checked by the test driver before the first command and
// converted afresh with inet_pton and atoi). Never returns on failure: prints
// "Can't get socket: ..." or "connect: ..." the way perror does and ends the
// process with status 1; a connection not made within kSendTimeoutMs fails
// with the system's text for a timeout. A signal, or a stop and continue of
// the process, during the connect does not end it.
int OpenSocket();

// Receives one reply into buffer (capacity bytes, at least 1) from its first
// byte, zero-terminated, at most capacity - 1 bytes. Returns once the text
// received holds one of the three end tags of a reply, the server has closed
// the connection or the buffer is full (both with the line "Server closed
// connection after sending %d bytes"), or kReplyTimeoutMs have passed without
// an end tag (with a line of its own). The bytes are kept as they arrived.
// Ends the process with status 1 when a read fails.
void ReceiveResponse(int connection, char* buffer, int capacity);

// Closes the connection; the result is not examined and nothing is printed.
void CloseSocket(int connection);

#endif  // PICLIENT_CONNECTION_H_
