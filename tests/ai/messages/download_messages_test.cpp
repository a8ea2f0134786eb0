/*
 * Pins the wording of the download sentences and the label of the cancel action, which depends on
 * the provider.
 */
#include "ai/messages/download_messages.h"

#include <gtest/gtest.h>

namespace idealoom {
namespace {

TEST(DownloadMessages, ComposeTheirTexts) {
    EXPECT_EQ(DownloadMessages::adoptedNote("LM Studio"),
              "Already downloading in LM Studio. This app did not start it, so it can only be followed from here — "
              "cancel it in LM Studio if you want it stopped.");
    // The size appears as a plain byte count, while estimatedTotal below takes a size that is
    // already formatted and only adds the words around it.
    EXPECT_EQ(DownloadMessages::staleOnDisk("LM Studio", 1234567), "1234567 B downloaded earlier. LM Studio is not writing to it now.");
    EXPECT_EQ(DownloadMessages::finishedButMissing("Ollama", "qwen2.5:7b"),
              "The download finished but Ollama still reports qwen2.5:7b as missing. Try again, or check its Downloads panel "
              "for an error.");
    EXPECT_EQ(DownloadMessages::remoteLmStudio("192.168.1.20", "qwen/qwen2.5-7b"),
              "Cannot download models on a remote LM Studio host. Download \"qwen/qwen2.5-7b\" in LM Studio on 192.168.1.20, "
              "then press Save again.");
    EXPECT_EQ(DownloadMessages::estimatedTotal("4.7 GB"), "~4.7 GB expected");
}

TEST(DownloadMessages, OnlyLmStudioDetaches) {
    // The verb is looked up by provider id, not by the display name used above, and an unknown id
    // falls back to Cancel.
    EXPECT_EQ(DownloadMessages::cancelVerb("lmstudio"), "Detach");
    EXPECT_EQ(DownloadMessages::cancelVerb("ollama"), "Cancel");
    EXPECT_EQ(DownloadMessages::cancelVerb("anything"), "Cancel");
}

}  // namespace
}  // namespace idealoom
