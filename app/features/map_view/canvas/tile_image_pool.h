#pragma once

#include <QImage>
#include <QSize>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace idealoom {

// Images for the far-zoom layer's tile blocks, kept for reuse and made ready off the interface
// thread. Writing into memory the process has not touched before costs more here than drawing
// the tiles into it (every page faults in: 20-30 ms for a view's tiles), so the images the first
// far pans will need are faulted in on a worker while the view is still, instead of in a frame.
class TileImagePool {
public:
    TileImagePool() = default;
    TileImagePool(const TileImagePool&) = delete;
    TileImagePool& operator=(const TileImagePool&) = delete;
    // Stops preparing; waits for the few rows under way at most.
    ~TileImagePool();

    // Keeps `count` images of `size` ready, the missing ones prepared in the background (filled
    // transparent). Ready images of another size, and any beyond `count`, are dropped.
    void prepare(QSize size, std::size_t count);
    // A ready image of `size`, pixels undefined, or a null image when none is ready.
    QImage take(QSize size);
    // Keeps an image let go for the next block, while fewer than the prepared count are ready.
    void giveBack(QImage image);
    // Drops every ready image and stops preparing more.
    void clear();

    // An image of `size` in the layer's format, pixels undefined. Large ones sit in memory asked
    // for in huge pages where the system has them: a huge page faults in at once instead of 512.
    static QImage newImage(QSize size);

    std::size_t readyCount() const;
    // Blocks until what was asked for is ready or nothing is being prepared (tests only).
    void waitUntilPrepared();

private:
    void work(std::stop_token stop);
    bool wantsMore() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<QImage> ready_;
    QSize size_;
    std::size_t count_ = 0;
    bool working_ = false;
    std::jthread worker_;
};

}  // namespace idealoom
