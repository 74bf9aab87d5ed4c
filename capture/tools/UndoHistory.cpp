/*
 * Keeps edits as rectangles of pixels that can be exchanged with the picture. aboutToChange must
 * run before the pixels are drawn on; it fills open_, which commit moves to done_ and abandon puts
 * back. undo and redo swap a step's pixels and move it between the backs of done_ and undone_, so
 * steps are reversed in the order the picture needs. held_ counts both lists but not open_.
 */
#include "capture/tools/UndoHistory.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

std::size_t bytesOf(const QImage& image)
{
    return static_cast<std::size_t>(image.sizeInBytes());
}

// Exchanges the pixels of `area` in `picture` with `pixels`, row by row.
void exchange(QImage& picture, const QRect& area, QImage& pixels)
{
    // The picture must still have the format `pixels` was copied in, with whole bytes per pixel.
    const std::size_t depth = static_cast<std::size_t>(picture.depth() / 8);
    const std::size_t rowBytes = depth * static_cast<std::size_t>(area.width());
    std::vector<uchar> row(rowBytes);
    for (int y = 0; y < area.height(); ++y) {
        uchar* in =
            picture.scanLine(area.top() + y) + depth * static_cast<std::size_t>(area.left());
        uchar* kept = pixels.scanLine(y);
        std::memcpy(row.data(), in, rowBytes);
        std::memcpy(in, kept, rowBytes);
        std::memcpy(kept, row.data(), rowBytes);
    }
}

} // namespace

void UndoHistory::clear()
{
    open_ = Step();
    done_.clear();
    undone_.clear();
    held_ = 0;
}

void UndoHistory::aboutToChange(const QImage& picture, const QRegion& area)
{
    if (picture.isNull())
        return;
    // Only pixels this step has not saved yet are copied, or a second call over the same place
    // would store half-drawn ones. A step's patches therefore never overlap and can be swapped in
    // any order.
    const QRegion fresh = area.intersected(picture.rect()) - open_.saved;
    for (const QRect& r : fresh) {
        QImage pixels = picture.copy(r);
        if (pixels.isNull())
            continue; // out of memory: this part cannot be taken back
        open_.bytes += bytesOf(pixels);
        open_.patches.push_back({r, std::move(pixels)});
    }
    open_.saved += fresh;
}

void UndoHistory::commit(int counterBefore, int counterAfter)
{
    // A changed counter alone still makes a step, one without pixels.
    if (open_.patches.empty() && counterBefore == counterAfter) {
        open_ = Step();
        return;
    }
    open_.counterBefore = counterBefore;
    open_.counterAfter = counterAfter;
    for (const Step& s : undone_)
        held_ -= s.bytes;
    undone_.clear();
    held_ += open_.bytes;
    done_.push_back(std::exchange(open_, Step()));
    // A step larger than the whole limit is dropped here at once and cannot be undone.
    trim();
}

// Copies instead of swapping: the patches keep the old pixels, so the step can be drawn and put
// back repeatedly.
QRegion UndoHistory::putBackOpen(QImage& picture) const
{
    const auto depth = static_cast<std::size_t>(picture.depth() / 8);
    for (const Patch& p : open_.patches) {
        for (int y = 0; y < p.area.height(); ++y)
            std::memcpy(picture.scanLine(p.area.top() + y) +
                            depth * static_cast<std::size_t>(p.area.left()),
                        p.pixels.constScanLine(y),
                        depth * static_cast<std::size_t>(p.area.width()));
    }
    return open_.saved;
}

QRegion UndoHistory::abandon(QImage& picture)
{
    QRegion changed = putBackOpen(picture);
    open_ = Step();
    return changed;
}

QRegion UndoHistory::swap(QImage& picture, Step& step)
{
    for (Patch& p : step.patches)
        exchange(picture, p.area, p.pixels);
    return step.saved;
}

// A swap keeps the step's byte count, so held_ needs no change. After commit(3, 4), undo sets the
// counter to 3 and redo to 4; with no step to take, it is left alone.
QRegion UndoHistory::undo(QImage& picture, int* counter)
{
    if (done_.empty())
        return {};
    Step step = std::move(done_.back());
    done_.pop_back();
    QRegion changed = swap(picture, step);
    if (counter)
        *counter = step.counterBefore;
    undone_.push_back(std::move(step));
    return changed;
}

QRegion UndoHistory::redo(QImage& picture, int* counter)
{
    if (undone_.empty())
        return {};
    Step step = std::move(undone_.back());
    undone_.pop_back();
    QRegion changed = swap(picture, step);
    if (counter)
        *counter = step.counterAfter;
    done_.push_back(std::move(step));
    return changed;
}

void UndoHistory::setLimitBytes(std::size_t limit)
{
    limit_ = limit;
    trim();
}

void UndoHistory::trim()
{
    // The oldest first; the steps that could be redone are newer than any that can be undone.
    while (held_ > limit_ && !done_.empty()) {
        held_ -= done_.front().bytes;
        done_.pop_front();
    }
    // The front is the step furthest from being redone: after undoing C, then B, the list is C, B,
    // and B must be redone first. Dropping C leaves B usable.
    while (held_ > limit_ && !undone_.empty()) {
        held_ -= undone_.front().bytes;
        undone_.pop_front();
    }
}
