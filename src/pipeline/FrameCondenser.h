#pragma once
// Condensing: runs of frames that continue one another (same type and direction, each
// starting where the previous one ends) become one longer frame, so that a request of many
// single values at consecutive addresses goes out as a few array frames.
class UserIntent;

class FrameCondenser {
  public:
    // Command and response header bytes of an operation kind; 1221 outside 0..4.
    static int CommandHeaderBytes(int kind);
    static int ResponseHeaderBytes(int kind);
    // Condenses the intent for operation kind `kind`; 1297 when a frame has no address or
    // the types or counts are missing.
    static void Condense(UserIntent& intent, int kind);
};
