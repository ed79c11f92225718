#pragma once
// Cuts an intent into pieces that each fit one packet of at most maxBytes bytes, counting
// the command (8 header bytes, 4 per frame, plus write data) and the response (8 header
// bytes plus read data). A piece's first frame is always taken, even when it alone is too
// large (the transport or the packet check then refuses it).
#include <memory>
#include <vector>

class UserIntent;

class IntentSplitter {
  public:
    IntentSplitter(const UserIntent* intent, int maxBytes);
    ~IntentSplitter();

    bool HasNext() const;
    // The next piece (owned by the splitter); 1268 when no frame is left.
    UserIntent* Next();
    UserIntent* GetSplittedIntent(int i) const;  // 1268 out of range
    int GetNumSplittedIntents() const { return static_cast<int>(pieces_.size()); }

  private:
    const UserIntent* intent_;
    int maxBytes_;
    int nextFrame_ = 0;
    std::vector<std::unique_ptr<UserIntent>> pieces_;
};
