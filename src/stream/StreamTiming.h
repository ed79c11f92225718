#pragma once
// The time-out and pacing arithmetic of streams (all in milliseconds unless named otherwise).
namespace StreamTiming {

// 1000 x dataWordsPerPacket / (scanRate x wordsPerScan): the period of one packet.
inline double CalculateMillisecondsPerRead(double scanRate, int wordsPerScan,
                                           int dataWordsPerPacket) {
    return 1000.0 * dataWordsPerPacket / (scanRate * wordsPerScan);
}

// ms x 100 + 1000 below one second, ms x 25 + 1000 from there on.
inline double CalculateTimeout(double ms) {
    return ms < 1000 ? ms * 100 + 1000 : ms * 25 + 1000;
}

// The time-out of a waiting stream read of scansPerRead scans, plus the connection type's
// send/receive time-out.
inline double ReadTimeout(int scansPerRead, double scanRate, double sendReceiveTimeoutMs) {
    const double t = CalculateTimeout(1000.0 * scansPerRead / scanRate);
    const double f = t > 10000 ? 2 : (t > 5000 ? 1 : 3);
    return f * t + sendReceiveTimeoutMs;
}

}  // namespace StreamTiming
