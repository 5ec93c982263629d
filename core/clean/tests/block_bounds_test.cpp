// The fast kernels read whole words where they can. A picture's grid may end
// exactly at the end of its memory mapping, so no kernel may touch a byte past
// the block: each operation here runs on a block whose last byte is followed
// by an inaccessible page, where any such read ends the test with a crash.
#include "core/testing/filter_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace quenvale::filtertest;

namespace {

class GuardedBlock {
public:
    explicit GuardedBlock(std::size_t bytes)
    {
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        m_dataPages = (bytes + page - 1) / page * page;
        m_size = m_dataPages + page;
        void* mapped = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = static_cast<std::uint8_t*>(mapped == MAP_FAILED ? nullptr : mapped);
        if (m_base)
            ::mprotect(m_base + m_dataPages, page, PROT_NONE);
        m_block = m_base ? m_base + m_dataPages - bytes : nullptr;
    }
    ~GuardedBlock()
    {
        if (m_base)
            ::munmap(m_base, m_size);
    }
    std::uint8_t* Data() const { return m_block; }

private:
    std::uint8_t* m_base = nullptr;
    std::uint8_t* m_block = nullptr;
    std::size_t m_dataPages = 0;
    std::size_t m_size = 0;
};

}  // namespace

TEST(BlockBounds, NoOperationReadsPastTheLastPixel)
{
    const int sizes[][2] = {{3, 3}, {5, 5}, {7, 4}, {11, 12}, {64, 64}, {97, 13}, {1, 9}, {2, 2}};
    std::mt19937 random(7);
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        const std::size_t bytes = std::size_t(w) * h * 3;
        for (const OperationForms& op : AllOperations()) {
            GuardedBlock block(bytes);
            ASSERT_NE(block.Data(), nullptr);
            for (std::size_t i = 0; i < bytes; ++i)
                block.Data()[i] = std::uint8_t(random());
            std::vector<std::uint8_t> expected(block.Data(), block.Data() + bytes);
            op.literal(expected.data(), w, h, 0, 0, {});
            op.fast(block.Data(), w, h, 0, 0, {});
            EXPECT_EQ(0, std::memcmp(block.Data(), expected.data(), bytes))
                << op.name << " " << w << "x" << h;
        }
    }
}
