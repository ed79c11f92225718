#include "pipeline/TransactionIDGenerator.h"

#include "services/LibraryConfigurations.h"

int TransactionIDGenerator::GetNewTransactionID() const {
    // Mode 0 needs no counter (and no configuration lookup).
    if (mode_ == kZeroMode) return 0;
    return LibraryConfigurations::GetInstanceReference().GenerateTransactionID(TransactionIDUnique);
}
