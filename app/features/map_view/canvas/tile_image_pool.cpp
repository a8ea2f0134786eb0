/*
 * Allocates tile images and keeps a stock of them that a background thread fills. prepare sets the
 * wanted size and count and starts a worker when none is running; a running worker reads both
 * afresh under the mutex, so it follows a change without a restart. take and giveBack move images
 * out of and into the same stock and pass over sizes other than the current one. The mutex guards
 * size, count, stock and working flag, and is released while the worker allocates and fills
 * memory, so callers do not wait for page faults.
 */
#include "features/map_view/canvas/tile_image_pool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/memory/huge_pages.h"

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace idealoom {

namespace {

// Rows are faulted in this many at a time, so that a stop is seen soon.
constexpr int tileImagePoolRowsAtOnce = 64;

#ifdef Q_OS_LINUX
constexpr std::size_t tileImagePoolHugePage = platform::hugePageSize;

// The range as mmap returned it: the pixels may start further in, while munmap has to release the
// whole of it.
struct TileImageMapping {
    void* base;
    std::size_t length;
};

void unmapTileImage(void* info) {
    auto* mapping = static_cast<TileImageMapping*>(info);
    munmap(mapping->base, mapping->length);
    delete mapping;
}
#endif

}  // namespace

QImage TileImagePool::newImage(QSize size) {
    constexpr QImage::Format format = QImage::Format_ARGB32_Premultiplied;
#ifdef Q_OS_LINUX
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(std::max(0, size.height()));
    if (size.width() > 0 && bytes >= tileImagePoolHugePage) {
        // Huge pages only cover whole aligned ones, so the mapping has room to start on one.
        const std::size_t length = bytes + tileImagePoolHugePage;
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base != MAP_FAILED) {
            // Rounds base up to a huge page boundary, which needs a power-of-two page size. The
            // shift is less than one huge page, so the extra length still holds all the pixels.
            const auto start = (reinterpret_cast<std::uintptr_t>(base) + tileImagePoolHugePage - 1) &
                               ~std::uintptr_t(tileImagePoolHugePage - 1);
            platform::preferHugePages(reinterpret_cast<void*>(start), bytes);
            QImage image(reinterpret_cast<uchar*>(start), size.width(), size.height(), bytesPerLine, format,
                         unmapTileImage, new TileImageMapping{base, length});
            if (!image.isNull())
                return image;
        }
    }
#endif
    return QImage(size, format);
}

TileImagePool::~TileImagePool() {
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

// Reads guarded members, so the caller must hold mutex_.
bool TileImagePool::wantsMore() const {
    return !size_.isEmpty() && ready_.size() < count_;
}

void TileImagePool::prepare(QSize size, std::size_t count) {
    std::unique_lock lock(mutex_);
    if (size != size_) {
        ready_.clear();
        size_ = size;
    }
    count_ = count;
    if (ready_.size() > count_)
        ready_.resize(count_);
    if (!wantsMore() || working_)
        return;
    working_ = true;
    lock.unlock();
    // The last worker has said it is done, so this join does not wait for a fill.
    if (worker_.joinable())
        worker_.join();
    worker_ = std::jthread([this](std::stop_token stop) { work(std::move(stop)); });
}

void TileImagePool::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested() && wantsMore()) {
        const QSize size = size_;
        lock.unlock();
        QImage image = newImage(size);
        const auto rowBytes = std::size_t(image.bytesPerLine());
        bool wanted = true;
        for (int y = 0; y < image.height() && wanted; y += tileImagePoolRowsAtOnce) {
            const int rows = std::min(tileImagePoolRowsAtOnce, image.height() - y);
            std::memset(image.scanLine(y), 0, rowBytes * std::size_t(rows));
            lock.lock();
            // Looking again after each batch ends a fill early when the size changed, the count
            // fell or returned images filled the stock.
            wanted = !stop.stop_requested() && size == size_ && wantsMore();
            lock.unlock();
        }
        lock.lock();
        // The mutex was free since the last look, so the conditions are tested again; an outdated
        // or surplus image is dropped.
        if (!stop.stop_requested() && size == size_ && ready_.size() < count_)
            ready_.push_back(std::move(image));
    }
    // Cleared under the same lock as the loop's last test, so prepare finds either a worker that
    // will still see its change or none running.
    working_ = false;
    changed_.notify_all();
}

QImage TileImagePool::take(QSize size) {
    std::lock_guard lock(mutex_);
    if (size != size_ || ready_.empty())
        return QImage();
    QImage image = std::move(ready_.back());
    ready_.pop_back();
    return image;
}

void TileImagePool::giveBack(QImage image) {
    std::lock_guard lock(mutex_);
    if (image.size() == size_ && ready_.size() < count_)
        ready_.push_back(std::move(image));
}

void TileImagePool::clear() {
    std::lock_guard lock(mutex_);
    ready_.clear();
    // With a count of zero wantsMore turns false, which ends a running fill after its current
    // batch.
    count_ = 0;
}

std::size_t TileImagePool::readyCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size();
}

void TileImagePool::waitUntilPrepared() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !working_; });
}

}  // namespace idealoom
