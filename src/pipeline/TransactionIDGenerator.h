#pragma once
// The source of transaction identifiers for one intent. Mode 0 gives 0 every time; any other
// mode draws the next value of the process-wide 16-bit counter kept by the configuration.
class TransactionIDGenerator {
  public:
    static constexpr int kZeroMode = 0;
    static constexpr int kUniqueMode = 1;
    static constexpr int kErrorRetrievalMode = 2;  // behaves as kUniqueMode

    explicit TransactionIDGenerator(int mode) : mode_(mode) {}
    int GetNewTransactionID() const;

  private:
    int mode_;
};
