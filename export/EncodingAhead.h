#pragma once

#include "export/SplitPng.h"

#include <QImage>
#include <QRegion>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// What the background encoder had made when the user pressed Upload: the bands still valid for
// the picture as it is, and the JPEG when nothing changed after it was made.
struct PreparedEncodings
{
    // Empty when there was no work to hand over.
    std::optional<PngBandWork> png;
    std::shared_ptr<const std::vector<std::uint8_t>> jpeg;
};

// Both files of the picture, in memory.
struct PictureEncodings
{
    std::vector<std::uint8_t> jpeg;
    std::vector<std::uint8_t> png;
    QString jpegFailure; // libjpeg's reason when the JPEG could not be made
};

// Completes the prepared work for `picture` on every core: stale bands filtered and deflated
// again, the JPEG made again when it is missing.
PictureEncodings finishEncodings(const QImage& picture, PreparedEncodings prepared,
                                 int threads = 0);

// Encodes the editor's picture while the user looks at it: the PNG's bands and the JPEG, on
// background threads of low priority. Every change of the picture makes the touched bands, the
// band after each and the JPEG stale; they are made again a moment after the changes stop.
// Used on the GUI thread only; the picture is read there and handed to the threads as a copy.
class EncodingAhead
{
public:
    EncodingAhead();
    ~EncodingAhead();
    EncodingAhead(const EncodingAhead&) = delete;
    EncodingAhead& operator=(const EncodingAhead&) = delete;

    // The editor shows `picture` from now on (a new capture, or the changes thrown away).
    // Whatever was made for the earlier picture is dropped.
    void begin(const QImage* picture);
    // The picture's pixels in `pixels` were changed.
    void changed(const QRegion& pixels);
    // Stops at once and frees what was made.
    void cancel();
    // Hands over what is made so far and stops.
    PreparedEncodings take();

    // For tests and benchmarks: the threads and the number of bands of the next begin().
    void setThreads(int threads) { threads_ = threads; }
    void setBands(int bands) { bands_ = bands; }
    // Whether everything is made for the picture as it is now.
    bool upToDate() const;
    // The bytes that the work holds (its copy of the picture, the bands, the JPEG), also in
    // work told to stop whose threads have not ended yet; and how many of its threads run.
    std::size_t heldBytes() const;
    int runningThreads() const;

    struct Job;

private:
    void refresh();
    void retire();

    struct Retired
    {
        std::shared_ptr<Job> job;
        std::vector<std::jthread> threads;
    };

    const QImage* picture_ = nullptr;
    std::shared_ptr<Job> job_;
    std::vector<std::jthread> workers_;
    std::vector<Retired> retired_;
    QTimer settle_;
    int threads_ = 0;
    int bands_ = 0;
};
