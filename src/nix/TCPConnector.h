#pragma once
// Opens TCP sockets with a bounded connect time: a non-blocking connect, then a wait for it to
// complete. Every failure path closes the socket it created, so a failed open leaks nothing.
#include <string>

class TCPConnector {
  public:
    // True when the connection completed at once, false when it is still in progress (the
    // socket is then non-blocking); *socketOut receives the socket in both cases and keeps its
    // value on entry when the call throws. 1233 when resolving, creating the socket, setting
    // SO_RCVBUF or connecting fails. A receive-buffer size of 0 keeps the system default.
    static bool StartConnectionWithConnect(const std::string& host, int port, int timeoutMs,
                                           int* socketOut, unsigned receiveBufferBytes);
    // Waits for a pending connect: 0 when connected (the socket is blocking again), 1231 when
    // the wait failed or timed out, 1233 when the connect failed.
    static int ListenWithSelect(int socket, int timeoutMs);
    // A connected, blocking socket, or 1231 / 1233 with nothing left open.
    static int OpenTCPConnection(const std::string& host, int port, int timeoutMs,
                                 unsigned receiveBufferBytes);
    static void CloseTCPConnection(int socket);
    // The local port of the socket in host order; 0 (with a line on standard error) on failure.
    static int GetHostSocketPort(int socket);
};
