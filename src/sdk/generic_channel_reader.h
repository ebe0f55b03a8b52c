#pragma once
// The reader of the generic channels that a launch file names under [Server]
// VirtualChannels: each is a local socket, SOCK_SEQPACKET, at
// $XDG_RUNTIME_DIR/portivo/channels/NAME (the folder 0700), one message a
// packet both ways. A program of the same user connects to it (one at a
// time); a host's message is taken from the control driver, and so
// acknowledged to the host, only while a program is connected to its
// channel, and what the program sends goes to the host. Everything that
// touches the driver runs on the engine's queue through its query and set
// class 27.

#include <string>

namespace GenericChannelReader {

// Engine queue: the control driver opened its generic channels (start) or
// closed them (stop; the sockets are removed).
void start();
void stop();
// Engine queue: a host message arrived on a generic channel (status 55).
void dataArrived();
// The folder the channel sockets are made in; empty without XDG_RUNTIME_DIR.
std::string socketFolder();

}  // namespace GenericChannelReader
