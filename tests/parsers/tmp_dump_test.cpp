/*
 * Prints the title and the first few nodes of sample mind maps to standard output for a person to
 * read. It asserts nothing, so a wrong title or text does not fail it, whereas an exception in the
 * first loop does.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <iostream>
#include "parsers/freeplane_parser.h"
#include "parsers/xmind_parser.h"
using namespace idealoom;
TEST(TmpDump, Dump) {
    for (const char* f : {"mm/fp_applications.mm", "mm/fm_legacy_doc_maps_freemind.mm", "mm/fp_test_richtext.mm"}) {
        QFile file(QStringLiteral(IDEALOOM_SHARED_DIR "/testdata/imports/") + f);
        file.open(QIODevice::ReadOnly);
        MindMap m = FreeplaneParser::parseNow(file.readAll(), f);
        std::cout << "== " << f << " title=" << m.title().toStdString() << "\n";
        int k = 0;
        for (const auto& n : m.nodes()) {
            // The counter lets values 0 to 12 through, so at most 13 nodes are printed for each
            // file.
            if (k++ > 12) break;
            std::cout << "  [" << n.text().left(80).toStdString() << "] note=" << (n.noteHtml() ? n.noteHtml()->left(60).toStdString() : "-") << "\n";
        }
    }
    for (const char* f : {"mm/fm_flash_index.mm"}) {
        QFile file(QStringLiteral(IDEALOOM_SHARED_DIR "/testdata/imports/") + f);
        file.open(QIODevice::ReadOnly);
        try { FreeplaneParser::parseNow(file.readAll(), f); } catch (const std::exception& e) { std::cout << e.what() << "\n"; }
    }
}
