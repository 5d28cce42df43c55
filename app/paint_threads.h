// Qt's raster painter hands large fills and blends to the global thread
// pool and waits for them; at a display scale other than 1 even a push
// button's frame or a message box goes that way. A task handed to a pool
// thread that cannot be started is never run, and the paint waits for ever:
// a window that stops answering. So the window program starts a few small
// pool threads first thing, keeps them for its whole life and lets the pool
// use only those: later paints queue their work on threads that exist.
#pragma once

namespace destreak {

// Starts up to `wanted` pool threads (no more than the pool's own cap), one
// at a time, stopping at the first that cannot be started, and caps the
// pool at those that did. Returns how many did.
int reservePaintThreads(int wanted);

}  // namespace destreak
