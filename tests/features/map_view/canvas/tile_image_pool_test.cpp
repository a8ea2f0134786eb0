#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstring>
#include <optional>

#include "features/map_view/canvas/tile_image_pool.h"

namespace idealoom {
namespace {

const QSize blockSize(768, 512);

bool allTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] != 0)
                return false;
        }
    }
    return true;
}

TEST(TileImagePoolTest, KeepsTheImagesAskedForReadyAndNoMore) {
    TileImagePool pool;
    pool.prepare(blockSize, 3);
    pool.waitUntilPrepared();
    ASSERT_EQ(pool.readyCount(), 3u);
    EXPECT_TRUE(pool.take(QSize(256, 256)).isNull()) << "only images of the size asked for";

    QImage image = pool.take(blockSize);
    ASSERT_EQ(image.size(), blockSize);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(allTransparent(image)) << "prepared images are cleared";
    EXPECT_EQ(pool.readyCount(), 2u);

    // Fewer asked for: those beyond are dropped, and one given back is kept only while short.
    pool.prepare(blockSize, 1);
    EXPECT_EQ(pool.readyCount(), 1u);
    pool.giveBack(image);
    EXPECT_EQ(pool.readyCount(), 1u);
    pool.take(blockSize);
    pool.giveBack(QImage(QSize(100, 100), QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(pool.readyCount(), 0u) << "an image of another size is not kept";
    pool.giveBack(image);
    EXPECT_EQ(pool.readyCount(), 1u);

    // Another size: what is ready is dropped and images of the new size are prepared.
    pool.prepare(QSize(512, 512), 2);
    pool.waitUntilPrepared();
    EXPECT_TRUE(pool.take(blockSize).isNull());
    EXPECT_EQ(pool.readyCount(), 2u);
    pool.clear();
    EXPECT_EQ(pool.readyCount(), 0u);
    EXPECT_TRUE(pool.take(QSize(512, 512)).isNull());
}

TEST(TileImagePoolTest, ALargeImageCanBeDrawnIntoCopiedAndLetGo) {
    // Large enough for its own memory mapping; a small one is an ordinary image.
    for (const QSize size : {QSize(1536, 1024), QSize(40, 30)}) {
        QImage image = TileImagePool::newImage(size);
        ASSERT_EQ(image.size(), size);
        ASSERT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.fillRect(QRect(QPoint(0, 0), size / 2), Qt::red);
        }
        EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
        EXPECT_EQ(image.pixel(size.width() - 1, size.height() - 1), 0u);
        QImage copy = image;
        copy.setPixel(0, 0, qRgb(0, 0, 255));
        EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0)) << "a changed copy leaves the original";
        image = QImage();
        EXPECT_EQ(copy.pixel(1, 1), qRgb(255, 0, 0)) << "the copy outlives the original";
    }
}

// The process's peak resident memory since the last reset, in bytes; none where the system
// does not tell.
std::optional<std::int64_t> peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return std::nullopt;
}

// Lowers the peak to what is resident now.
bool resetPeakResident() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

TEST(TileImagePoolTest, APoolLetGoWhilePreparingStops) {
    constexpr std::int64_t image = 4096LL * 4096 * 4;
    constexpr std::int64_t asked = 16 * image;  // 1 GiB
    if (!resetPeakResident() || !peakResidentBytes())
        GTEST_SKIP() << "this system does not report peak resident memory";
    const std::int64_t before = *peakResidentBytes();
    auto pool = std::make_unique<TileImagePool>();
    pool->prepare(QSize(4096, 4096), 16);
    pool.reset();
    const std::int64_t grown = *peakResidentBytes() - before;
    // The worker stops within the rows under way. What it filled before the stop was asked for
    // depends on how the threads were scheduled, so the bound is half of what was asked.
    EXPECT_LT(grown, asked / 2) << "grew by " << grown / (1024 * 1024) << " MiB of the "
                                << asked / (1024 * 1024) << " MiB asked for";
}

}  // namespace
}  // namespace idealoom
