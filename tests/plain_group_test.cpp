// Every way of settling a group of text at once, the words, the vectors
// of sixteen bytes and, where the processor has them, those of AVX2, held
// to a byte model: on every byte order, at every offset, with line ends at
// the group's edges and the bytes before and after it in play.
#include "split/plain_group.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The byte model: every LF in p[0, 64) has CR before and after it a byte
// that, OR-ed with fold, is key.
bool model_plain(const char* p, char key, char fold, unsigned* lines)
{
    unsigned n = 0;
    for (std::size_t i = 0; i < GROUP_BYTES; ++i) {
        if (p[i] != '\n')
            continue;
        if (p[static_cast<std::ptrdiff_t>(i) - 1] != '\r' || static_cast<char>(p[i + 1] | fold) != key)
            return false;
        ++n;
    }
    *lines = n;
    return true;
}

TEST(PlainGroup, BothWaysMatchTheByteModel)
{
    std::mt19937 random(6);
    const char alphabet[] = "\r\n\r\naAab\xE0\xC0\x1A";
    int plain = 0, odd = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(GROUP_BYTES + 2 + 16, 'a');
        // Mostly CR LF a, the sorted case, with a fault here and there.
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 3 + random() % 9) {
            bytes[i] = '\r';
            bytes[i + 1] = '\n';
        }
        for (int faults = static_cast<int>(random() % 3); faults > 0; --faults)
            bytes[random() % bytes.size()] = alphabet[random() % (sizeof alphabet - 1)];
        const char* p = bytes.data() + 1 + random() % 16;
        char fold = random() % 2 == 0 ? '\x20' : '\0';
        char key = static_cast<char>((random() % 4 == 0 ? '\xE0' : 'a') | fold);
        unsigned want = 0, words = 0;
        bool expected = model_plain(p, key, fold, &want);
        ASSERT_EQ(expected, plain_group_words(p, key, fold, &words)) << round;
        if (expected) {
            ASSERT_EQ(want, words) << round;
        }
#if defined(PLAIN_GROUP_HAS_VECTORS)
        unsigned vectors = 0;
        ASSERT_EQ(expected, plain_group_vectors(p, key, fold, &vectors)) << round;
        if (expected) {
            ASSERT_EQ(want, vectors) << round;
        }
#endif
#if LEXICUT_SCAN_AVX2
        if (processor_has_avx2()) {
            unsigned wide = 0;
            ASSERT_EQ(expected, plain_group_avx2(p, key, fold, &wide)) << round;
            if (expected) {
                ASSERT_EQ(want, wide) << round;
            }
        }
#endif
        (expected ? plain : odd)++;
    }
    // Both answers come up often enough to mean something.
    EXPECT_GT(plain, 1000);
    EXPECT_GT(odd, 1000);
}

}  // namespace
