#include "export/EncodingAhead.h"

#include "export/JpegEncoder.h"
#include "export/TrueColourRows.h"
#include "platform/FreedMemory.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// How long the picture must stay unchanged before the stale work is started again: a drag
// changes it many times a second, and each change would throw the work away.
constexpr int SettleMs = 100;

bool sameLayout(const PngLayout& a, const PngLayout& b)
{
    return a.width == b.width && a.height == b.height && a.colourType == b.colourType &&
           a.bitDepth == b.bitDepth && a.palette == b.palette;
}

// The JPEG of the picture whose filtered lines are `lines`; nothing once `givenUp` says so.
std::optional<std::vector<std::uint8_t>>
jpegOfLines(const PngBandWork& work,
            const std::vector<std::shared_ptr<const std::vector<std::uint8_t>>>& lines,
            const std::function<bool()>& givenUp, QString* failure)
{
    const PngLayout& layout = work.layout;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(layout.width) * 3);
    std::size_t band = 0;
    return encodeJpeg(
        layout.width, layout.height,
        [&](int y) -> const std::uint8_t* {
            if (givenUp())
                return nullptr;
            while (y >= work.ranges[band].end)
                ++band;
            const std::uint8_t* line =
                lines[band]->data() +
                layout.lineBytes() * static_cast<std::size_t>(y - work.ranges[band].first);
            rgbFromLine(layout, line, rgb.data());
            return rgb.data();
        },
        failure);
}

} // namespace

struct EncodingAhead::Job
{
    struct Band
    {
        std::uint64_t version = 1;               // goes up with every change of the band's rows
        std::uint64_t filteredVersion = 0;       // the version its filtered lines show
        std::vector<std::uint64_t> deflatedFrom; // versions of the bands its deflate read
        std::size_t firstDictionary = 0;
        bool busy = false;
    };

    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> stop = false;
    std::atomic<int> liveThreads = 0;
    bool failed = false;
    PngBandWork work;
    std::vector<Band> bands;
    // A copy of the picture to filter stale bands from, with the bands' versions at the time.
    QImage snapshot;
    std::vector<std::uint64_t> snapshotVersions;
    std::uint64_t changes = 0;
    std::atomic<std::uint64_t> latestChange = 0; // `changes`, for a look without the lock
    std::shared_ptr<const std::vector<std::uint8_t>> jpeg;
    std::uint64_t jpegChanges = std::numeric_limits<std::uint64_t>::max();
    bool jpegBusy = false;

    bool filteredNow(std::size_t k) const { return bands[k].filteredVersion == bands[k].version; }
    std::vector<std::uint64_t> versionsRead(std::size_t k) const
    {
        std::vector<std::uint64_t> v;
        for (std::size_t j = bands[k].firstDictionary; j <= k; ++j)
            v.push_back(bands[j].version);
        return v;
    }
    bool deflatedNow(std::size_t k) const
    {
        return work.deflated[k] && bands[k].deflatedFrom == versionsRead(k);
    }
    bool snapshotServes(std::size_t k) const
    {
        return !snapshot.isNull() && snapshotVersions[k] == bands[k].version && !filteredNow(k);
    }
    bool allFiltered() const
    {
        for (std::size_t k = 0; k < bands.size(); ++k)
            if (!filteredNow(k))
                return false;
        return true;
    }

    // The next piece of work, marked busy; nothing when there is none. Under the lock.
    std::function<void()> pick();
    void run();
};

std::function<void()> EncodingAhead::Job::pick()
{
    if (stop || failed)
        return {};
    const std::size_t n = bands.size();
    bool snapshotNeeded = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (!snapshotServes(k))
            continue;
        snapshotNeeded = true;
        if (bands[k].busy)
            continue;
        bands[k].busy = true;
        return [this, k, picture = snapshot, version = snapshotVersions[k]] {
            auto lines = filterBand(picture, work, k);
            const std::lock_guard guard(lock);
            if (stop)
                return; // cancelled or handed over: nothing more is kept
            bands[k].busy = false;
            if (bands[k].version == version) {
                work.filtered[k] = std::move(lines);
                bands[k].filteredVersion = version;
            }
        };
    }
    if (!snapshotNeeded)
        snapshot = QImage(); // the editor's picture is no longer shared
    // The JPEG first: it is the longest piece and cannot be shared out, while the bands left
    // over can still be deflated side by side at the click.
    if (!jpegBusy && jpegChanges != changes && allFiltered()) {
        jpegBusy = true;
        return [this, lines = work.filtered, made = changes] {
            // A change on the way makes it useless: the next one starts when the changes stop.
            auto bytes = jpegOfLines(
                work, lines, [this, made] { return stop || latestChange != made; }, nullptr);
            const std::lock_guard guard(lock);
            if (stop)
                return; // cancelled or handed over: nothing more is kept
            jpegBusy = false;
            if (changes == made && latestChange == made) {
                // Nothing when libjpeg refused: the Upload tries again and says why.
                jpeg = bytes ? std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes))
                             : nullptr;
                jpegChanges = made;
            }
        };
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (bands[k].busy || deflatedNow(k))
            continue;
        bool ready = true;
        for (std::size_t j = bands[k].firstDictionary; j <= k && ready; ++j)
            ready = filteredNow(j);
        if (!ready)
            continue;
        bands[k].busy = true;
        return [this, k, dictionary = dictionaryOf(work, k), lines = work.filtered[k],
                read = versionsRead(k)] {
            auto band = std::make_shared<const DeflatedBand>(
                deflateBand(dictionary, *lines, k + 1 == bands.size(), &stop));
            const std::lock_guard guard(lock);
            if (stop)
                return; // cancelled or handed over: nothing more is kept
            bands[k].busy = false;
            if (band->inputSize == lines->size() && versionsRead(k) == read) {
                work.deflated[k] = std::move(band);
                bands[k].deflatedFrom = read;
            }
        };
    }
    return {};
}

void EncodingAhead::Job::run()
{
    platform::lowerCurrentThreadPriority();
    std::unique_lock guard(lock);
    while (true) {
        std::function<void()> task;
        wake.wait(guard, [&] { return stop || (task = pick()); });
        if (stop)
            break;
        guard.unlock();
        try {
            task();
        } catch (...) {
            // Out of memory here leaves the work to the Upload, which reports it.
            const std::lock_guard failure(lock);
            failed = true;
            for (Band& b : bands)
                b.busy = false;
        }
        task = nullptr; // its copies of the picture and the lines go now
        guard.lock();
        wake.notify_all();
    }
    --liveThreads;
}

EncodingAhead::EncodingAhead()
{
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    QObject::connect(&settle_, &QTimer::timeout, [this] { refresh(); });
}

EncodingAhead::~EncodingAhead()
{
    cancel();
    retired_.clear(); // joins
}

void EncodingAhead::retire()
{
    // Threads told to stop end after the piece they are on; they are joined once they have.
    std::erase_if(retired_, [](const Retired& r) { return r.job->liveThreads == 0; });
    if (job_)
        retired_.push_back({job_, std::move(workers_)});
    workers_.clear();
    job_.reset();
}

void EncodingAhead::begin(const QImage* picture)
{
    cancel();
    picture_ = picture;
    if (!picture_ || picture_->isNull())
        return;
    job_ = std::make_shared<Job>();
    Job& job = *job_;
    job.work = freshBandWork(*picture_, bands_);
    job.bands.resize(job.work.ranges.size());
    for (std::size_t k = 0; k < job.bands.size(); ++k)
        job.bands[k].firstDictionary = firstDictionaryBand(job.work, k);
    job.snapshot = *picture_;
    job.snapshotVersions.assign(job.bands.size(), 1);
    const int count = threads_ > 0 ? threads_ : encoderThreads();
    job.liveThreads = count;
    for (int i = 0; i < count; ++i)
        workers_.emplace_back([job = job_] { job->run(); });
}

void EncodingAhead::changed(const QRegion& pixels)
{
    if (!job_ || pixels.isEmpty())
        return;
    Job& job = *job_;
    {
        const std::lock_guard guard(job.lock);
        const auto& ranges = job.work.ranges;
        for (const QRect& r : pixels) {
            const int top = std::max(0, r.top());
            const int bottom = std::min(job.work.layout.height - 1, r.bottom());
            if (top > bottom)
                continue;
            auto k = static_cast<std::size_t>(
                std::upper_bound(ranges.begin(), ranges.end(), top,
                                 [](int y, const RowRange& b) { return y < b.first; }) -
                ranges.begin() - 1);
            for (; k < ranges.size() && ranges[k].first <= bottom; ++k)
                ++job.bands[k].version;
        }
        job.latestChange = ++job.changes;
    }
    settle_.start();
}

void EncodingAhead::refresh()
{
    if (!job_ || !picture_)
        return;
    Job& job = *job_;
    {
        const std::lock_guard guard(job.lock);
        job.snapshot = *picture_;
        job.snapshotVersions.clear();
        for (const Job::Band& b : job.bands)
            job.snapshotVersions.push_back(b.version);
    }
    job.wake.notify_all();
}

void EncodingAhead::cancel()
{
    settle_.stop();
    if (!job_)
        return;
    {
        const std::lock_guard guard(job_->lock);
        job_->stop = true;
        job_->snapshot = QImage();
        job_->work.filtered.assign(job_->work.filtered.size(), nullptr);
        job_->work.deflated.assign(job_->work.deflated.size(), nullptr);
        job_->jpeg.reset();
    }
    job_->wake.notify_all();
    retire();
    platform::returnFreedMemory();
}

PreparedEncodings EncodingAhead::take()
{
    settle_.stop();
    PreparedEncodings prepared;
    if (!job_)
        return prepared;
    {
        Job& job = *job_;
        const std::lock_guard guard(job.lock);
        job.stop = true;
        PngBandWork work = job.work;
        for (std::size_t k = 0; k < job.bands.size(); ++k) {
            if (!job.filteredNow(k))
                work.filtered[k] = nullptr;
            if (!job.deflatedNow(k))
                work.deflated[k] = nullptr;
        }
        prepared.png = std::move(work);
        if (job.jpegChanges == job.changes)
            prepared.jpeg = job.jpeg;
        // The job keeps nothing: what was made now lives as long as the upload needs it.
        job.snapshot = QImage();
        job.work.filtered.assign(job.work.filtered.size(), nullptr);
        job.work.deflated.assign(job.work.deflated.size(), nullptr);
        job.jpeg.reset();
    }
    job_->wake.notify_all();
    retire();
    return prepared;
}

bool EncodingAhead::upToDate() const
{
    if (!job_)
        return false;
    Job& job = *job_;
    const std::lock_guard guard(job.lock);
    for (std::size_t k = 0; k < job.bands.size(); ++k)
        if (!job.filteredNow(k) || !job.deflatedNow(k))
            return false;
    return job.jpegChanges == job.changes;
}

std::size_t EncodingAhead::heldBytes() const
{
    const auto held = [](Job& job) {
        const std::lock_guard guard(job.lock);
        std::size_t bytes = job.snapshot.isNull() ? 0 : std::size_t(job.snapshot.sizeInBytes());
        for (const auto& lines : job.work.filtered)
            bytes += lines ? lines->size() : 0;
        for (const auto& band : job.work.deflated)
            bytes += band ? band->bytes.size() : 0;
        return bytes + (job.jpeg ? job.jpeg->size() : 0);
    };
    std::size_t bytes = job_ ? held(*job_) : 0;
    for (const Retired& r : retired_)
        bytes += held(*r.job);
    return bytes;
}

int EncodingAhead::runningThreads() const
{
    int running = job_ ? job_->liveThreads.load() : 0;
    for (const Retired& r : retired_)
        running += r.job->liveThreads;
    return running;
}

PictureEncodings finishEncodings(const QImage& picture, PreparedEncodings prepared, int threads)
{
    if (threads <= 0)
        threads = encoderThreads();
    if (!prepared.png || !sameLayout(prepared.png->layout, pngLayoutOf(picture)))
        prepared.png = freshBandWork(picture);
    std::future<std::optional<std::vector<std::uint8_t>>> jpegJob;
    QString jpegFailure;
    if (!prepared.jpeg) {
        jpegJob = std::async(std::launch::async, [&picture, &jpegFailure] {
            TrueColourRows rows(picture);
            return encodeJpeg(
                rows.width(), rows.height(), [&rows](int y) { return rows.row(y); }, &jpegFailure);
        });
    }
    PictureEncodings out;
    try {
        completeBandWork(picture, *prepared.png, threads);
        out.png = pngFileOf(*prepared.png);
    } catch (...) {
        if (jpegJob.valid())
            jpegJob.wait();
        throw;
    }
    prepared.png.reset();
    if (prepared.jpeg) {
        out.jpeg = *prepared.jpeg;
    } else if (auto bytes = jpegJob.get()) {
        out.jpeg = std::move(*bytes);
    } else {
        out.jpegFailure = jpegFailure;
    }
    return out;
}
