#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>

#include <cstddef>
#include <deque>

// The editor's undo and redo. A step holds the old pixels of the rectangles it changed, never a
// copy of the whole picture; undoing swaps them with the picture's, so the same pixels then
// serve the redo. The steps together hold at most `limitBytes`: the oldest go first.
class UndoHistory
{
public:
    static constexpr std::size_t DefaultLimitBytes = std::size_t{256} << 20;

    explicit UndoHistory(std::size_t limitBytes = DefaultLimitBytes) : limit_(limitBytes) {}

    // A new picture (a new capture): no step is left.
    void clear();

    // The pixels of `area` in `picture` are about to change as part of the step being made.
    // What the step saved before stays as it was: it holds the pixels from before the step.
    void aboutToChange(const QImage& picture, const QRegion& area);
    // The step being made is complete; a step that saved nothing is no step. A complete step
    // ends what could be redone. `counterBefore` and `counterAfter` travel with the step (the
    // numbered marks' counter).
    void commit(int counterBefore = 0, int counterAfter = 0);
    // The step being made is given up: its pixels are put back into `picture`.
    QRegion abandon(QImage& picture);
    bool stepOpen() const { return !open_.patches.empty(); }
    // The pixels the open step saved, put back into `picture`; the step stays open.
    QRegion putBackOpen(QImage& picture) const;

    bool canUndo() const { return !done_.empty(); }
    bool canRedo() const { return !undone_.empty(); }
    // Swaps the last step's pixels into `picture`; gives the pixels changed. `counter` becomes
    // the step's counter from before it.
    QRegion undo(QImage& picture, int* counter = nullptr);
    QRegion redo(QImage& picture, int* counter = nullptr);

    std::size_t heldBytes() const { return held_; }
    std::size_t limitBytes() const { return limit_; }
    void setLimitBytes(std::size_t limit);
    int undoSteps() const { return static_cast<int>(done_.size()); }
    int redoSteps() const { return static_cast<int>(undone_.size()); }

private:
    struct Patch
    {
        QRect area;
        QImage pixels;
    };
    struct Step
    {
        std::deque<Patch> patches;
        QRegion saved;
        std::size_t bytes = 0;
        int counterBefore = 0;
        int counterAfter = 0;
    };

    static QRegion swap(QImage& picture, Step& step);
    void trim();

    std::size_t limit_;
    std::size_t held_ = 0; // the complete steps' pixels, undone ones included
    Step open_;
    std::deque<Step> done_;
    std::deque<Step> undone_;
};
