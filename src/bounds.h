// The client's bounds that more than one of its units uses, each defined
// once, and the means to write a size into a conversion of scanf.
#ifndef PICLIENT_BOUNDS_H_
#define PICLIENT_BOUNDS_H_

// Capacity in bytes of a test's response buffer; a reply holds at most one
// byte less, the last byte always stays free for the terminating zero.
inline constexpr int kResponseBytes = 500;

// How long connecting may take before the client gives up, and how long one
// write may wait for room on the connection (a server that stops reading), in
// milliseconds: the socket's send timeout, which bounds both.
inline constexpr int kSendTimeoutMs = 10000;

// How long one reception may wait for an end tag, counted from its start, in
// milliseconds.
inline constexpr int kReplyTimeoutMs = 10000;

// The text of a number given by a macro, for the field widths of scanf
// conversions: "%" PICLIENT_WIDTH(N) "s" is "%20s" where N is 20.
#define PICLIENT_WIDTH_TEXT(n) #n
#define PICLIENT_WIDTH(n) PICLIENT_WIDTH_TEXT(n)

#endif  // PICLIENT_BOUNDS_H_
