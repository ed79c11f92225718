#pragma once
// The threads of one search request: each runs one search step and records its failures in
// the shared results instead of passing them on. All are joined before the request ends,
// also when the request leaves by a thrown code.
#include <functional>
#include <vector>

#include <boost/thread/thread.hpp>

class RequestResults;

class SearchThreads {
  public:
    SearchThreads() = default;
    SearchThreads(const SearchThreads&) = delete;
    SearchThreads& operator=(const SearchThreads&) = delete;
    ~SearchThreads() { JoinAll(); }

    // Runs step on a new thread; a failure becomes an error of the results (the code as it
    // is, 1260 for memory exhaustion, 1221 for anything else).
    void Start(RequestResults& results, std::function<void()> step);
    void JoinAll();

    // Runs step on this thread with the same recording of failures.
    static void RunRecorded(RequestResults& results, const std::function<void()>& step) noexcept;

  private:
    std::vector<boost::thread> threads_;
};
