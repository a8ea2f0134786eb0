/*
 * Checks how ZipArchive finds and unpacks entries, and the bounds that stop an entry from
 * expanding too far. makeZip builds the archives in memory, and withDeclaredSize then falsifies
 * the size in their headers where a test needs a header that lies. fileBytes has three outcomes
 * that the tests keep apart: the content, nullopt for a name not found, and an ImportError, which
 * readError hands back for inspection.
 */
#include <gtest/gtest.h>

#include <QtEndian>
#include <random>

#include "parsers/shared/import_error.h"
#include "parsers/shared/zip_archive.h"
#include "parsers/parsers_fixture.h"

namespace idealoom {
namespace {

using testing::makeZip;

QByteArray randomBytes(qsizetype size) {
    // The fixed seed gives the same bytes on each run. Such bytes hardly compress, which keeps the
    // ratio bound out of the tests that use them.
    std::mt19937 random(7);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Opening and reading share one try block, so an error from either step is returned; if neither
// fails, the throw below fails the test.
ImportError readError(const QByteArray& archive, const QString& name) {
    try {
        ZipArchive zip(archive);
        zip.fileBytes(name);
    } catch (const ImportError& e) {
        return e;
    }
    throw std::logic_error("read");
}

TEST(ZipArchiveTest, FindsOnlyTopLevelFilesWithTheExactName) {
    ZipArchive zip(makeZip({{"Content.json", "upper"}, {"folder/content.json", "nested"}, {"content.xml/", ""},
                            {"content.json", "top"}}));
    EXPECT_EQ(zip.fileBytes("content.json"), QByteArray("top"));
    // The entry with the trailing slash is a folder, so the name counts as not found.
    EXPECT_EQ(zip.fileBytes("content.xml"), std::nullopt);
    EXPECT_EQ(zip.fileBytes("styles.xml"), std::nullopt);
}

TEST(ZipArchiveTest, BytesThatAreNoArchiveGiveAClearError) {
    // The constructor must already refuse these; no entry is asked for.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("<map><node/></map>"), randomBytes(1000)}) {
        try {
            ZipArchive zip(bytes);
            FAIL();
        } catch (const ImportError& e) {
            EXPECT_EQ(e.kind(), ImportError::Kind::notAnArchive);
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Not a readable .xmind (ZIP) archive: "))) << e.what();
        }
    }
}

TEST(ZipArchiveTest, EntriesTheArchiveEncryptsAreRefused) {
    // The third field, when true, stores the entry uncompressed; the fourth is its password.
    const ImportError error = readError(makeZip({{"content.json", "[]", false, "secret"}}), "content.json");
    EXPECT_EQ(error.kind(), ImportError::Kind::encrypted);
    EXPECT_EQ(error.message(), QStringLiteral("Encrypted archives are not supported: the entry content.json is "
                                              "password-protected"));
}

TEST(ZipArchiveBoundsTest, RefusesAnEntryThatExpandsAboveTwoHundredToOne) {
    // Deflate shrinks zeros by roughly 1000:1, so these 4 MiB take up only a few KiB, far past the
    // ratio allowed.
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    const ImportError error = readError(makeZip({{"content.json", zeros}}), "content.json");
    EXPECT_EQ(error.kind(), ImportError::Kind::tooLarge);
    EXPECT_EQ(error.message(), QStringLiteral("The archive entry content.json would decompress at a ratio above 200:1; "
                                              "such files are not imported"));
    // Ordinary text compresses far less and is read.
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += QByteArray::number(i * 7919) + ' ';
    ZipArchive zip(makeZip({{"content.json", text}}));
    EXPECT_EQ(zip.fileBytes("content.json"), text);
}

// Rewrites the uncompressed size of the first entry, in its local header and in the central
// directory, to what a bomb would declare.
QByteArray withDeclaredSize(QByteArray archive, quint32 size) {
    // The search takes the first match, so just the first entry is changed, and its data must not
    // contain either signature. The uncompressed size is a little-endian 32-bit number at offset
    // 22 of the local header and offset 24 of the central one. The archive is passed by value, so
    // the caller's bytes stay as they were.
    const qsizetype local = archive.indexOf(QByteArray("PK\x03\x04", 4));
    qToLittleEndian(size, archive.data() + local + 22);
    const qsizetype central = archive.indexOf(QByteArray("PK\x01\x02", 4));
    qToLittleEndian(size, archive.data() + central + 24);
    return archive;
}

TEST(ZipArchiveBoundsTest, RefusesEntriesDeclaredBeyondTwoHundredFiftySixMebibytes) {
    const QByteArray stored = randomBytes(2 * 1024 * 1024);
    // 300 MiB over 2 MiB of stored bytes is 150:1, below the ratio bound, so the size bound must
    // be what refuses it.
    const QByteArray archive = withDeclaredSize(makeZip({{"content.xml", stored, true}}), 300u * 1024 * 1024);
    const ImportError error = readError(archive, "content.xml");
    EXPECT_EQ(error.kind(), ImportError::Kind::tooLarge);
    EXPECT_EQ(error.message(),
              QStringLiteral("The archive entry content.xml would decompress beyond 256 MiB; such files are not imported"));
}

TEST(ZipArchiveBoundsTest, AnEntryLongerThanItsHeaderSaysIsNotReadPastTheBound) {
    // A deflated entry that claims 1 KiB but holds 4 MiB of zeros: the ratio bound stops the reading.
    const QByteArray archive = withDeclaredSize(makeZip({{"content.json", QByteArray(4 * 1024 * 1024, '\0')}}), 1024);
    const ImportError error = readError(archive, "content.json");
    // Either the bound or the mismatch with the header may be noticed first, so both kinds pass.
    EXPECT_TRUE(error.kind() == ImportError::Kind::tooLarge || error.kind() == ImportError::Kind::notAnArchive)
        << error.what();
}

TEST(ZipArchiveBoundsTest, AnEntryThatUnderstatesItsSizeNeverGrowsItsBufferPastTheBound) {
    // Numbers that deflate at about 2:1, declared as 1 KiB: only reading finds out their true size.
    QByteArray text;
    // The unsigned product wraps around, which is well defined, and scatters the numbers so that
    // they compress only moderately.
    for (quint32 i = 0; text.size() < 3 * 1024 * 1024; ++i)
        text += QByteArray::number((i * 2654435761u) % 1000003u) + ' ';
    const QByteArray archive = withDeclaredSize(makeZip({{"content.json", text}}), 1024);
    // Leaves room for the true text, a little over 3 MiB, but stays below the 4 MiB that doubling
    // would reach.
    const std::int64_t bound = text.size() + 100 * 1024;
    ZipArchive zip(archive, {.maxTotalBytes = bound});
    const std::optional<QByteArray> content = zip.fileBytes("content.json");
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, text);
    // Doubling from 1 KiB would have reached 4 MiB here, as it reached twice 256 MiB for a file
    // just past the real bound.
    EXPECT_LE(content->capacity(), bound);

    // readError uses the default bounds, so the smaller one needs its own try block. 2 MiB lies
    // below the true size but far above the declared 1 KiB, and the message must name the bound in
    // force.
    const ImportError error = [&] {
        try {
            ZipArchive(archive, {.maxTotalBytes = 2 * 1024 * 1024}).fileBytes("content.json");
        } catch (const ImportError& e) {
            return e;
        }
        throw std::logic_error("read");
    }();
    EXPECT_EQ(error.kind(), ImportError::Kind::tooLarge);
    EXPECT_EQ(error.message(),
              QStringLiteral("The archive entry content.json would decompress beyond 2 MiB; such files are not imported"));
}

}  // namespace
}  // namespace idealoom
