#pragma once

// A listening TCP socket on 127.0.0.1 at a free port, for the scripted
// servers: the descriptor, and `port` set once it listens.
int listenOnLoopback(int& port);
