/*
 * Holds three independent flags that tell the pipeline which packet kinds a request may use, with
 * one setter tying chunked Feedbacks to Feedback.
 */
#pragma once
// Which packet kinds a request may use. Allowing chunked Feedbacks implies Feedback.
class OperationalConstraints {
  public:
    bool GetAllowsFeedback() const { return allowsFeedback_; }
    bool GetAllowsChunkedFeedbacks() const { return allowsChunkedFeedbacks_; }
    bool GetAllowsSingleDirection() const { return allowsSingleDirection_; }

    void SetAllowsFeedback(bool allows) { allowsFeedback_ = allows; }
    void SetAllowsChunkedFeedbacks(bool allows) {
        allowsChunkedFeedbacks_ = allows;
        if (allows) allowsFeedback_ = true;
    }
    void SetAllowsSingleDirection(bool allows) { allowsSingleDirection_ = allows; }

  private:
    // All three start false, so a default-constructed set allows no packet kind until a setter
    // enables one.
    bool allowsFeedback_ = false;
    bool allowsChunkedFeedbacks_ = false;
    bool allowsSingleDirection_ = false;
};
