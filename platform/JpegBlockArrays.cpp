#include "platform/JpegBlockArrays.h"

// The library calls these through its memory manager's method pointers, from
// C frames: they never throw. A failure calls the library's error exit,
// which jumps back to the decode's caller, and only after every C++ object
// of the failing method's frame is gone.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "platform/PixelStore.h"
#include "platform/SecondThread.h"

// The library only ever holds pointers to it.
struct jvirt_barray_control {
    JDIMENSION Rows = 0;
    JDIMENSION BlocksPerRow = 0;
    JDIMENSION MaxAccess = 0;
    bool PreZero = false;
    JDIMENSION FirstUndefinedRow = 0;  // rows from here on were never written
    bool Realized = false;
    velmora::TPixelStore Blocks;
    std::vector<JBLOCKROW> RowPointers;
};

namespace velmora {

struct TJpegBlockArrays::TMethods {
    // The library's own, for everything that is not a block array.
    void (*Realize)(j_common_ptr) = nullptr;
    void (*FreePool)(j_common_ptr, int) = nullptr;
    void (*SelfDestruct)(j_common_ptr) = nullptr;
    std::vector<std::unique_ptr<jvirt_barray_control>> Arrays;
    // Faults the mapped arrays in on the other core while the first scan
    // starts filling them (the kernel clears 72 MB for a 4000 x 3000
    // picture); the library's own writes simply find the pages there.
    // Declared after the arrays, so it ends (its job done) before they go.
    std::optional<TSecondThread> Prefault;

    ~TMethods() { Release(); }

    void StartPrefault() {
        std::vector<std::pair<void*, std::size_t>> blocks;
        for (const auto& array : Arrays) {
            if (array->Blocks.Mapped()) {
                blocks.emplace_back(array->Blocks.data(), array->Blocks.size());
            }
        }
        if (blocks.empty() || Prefault) {
            return;
        }
        // Without a thread the pages fault in as they are used.
        if (Prefault.emplace().Available()) {
            Prefault->Post([blocks = std::move(blocks)] {
                for (const auto& [start, length] : blocks) {
                    madvise(start, length, MADV_POPULATE_WRITE);  // an older kernel refuses: pages fault as used
                }
            });
        }
    }

    void Release() noexcept {
        Prefault.reset();  // lets the running job finish first
        Arrays.clear();
    }
};

namespace {

TJpegBlockArrays::TMethods& MethodsOf(j_common_ptr cinfo) {
    return *static_cast<TJpegBlockArrays::TMethods*>(cinfo->client_data);
}

[[noreturn]] void Fail(j_common_ptr cinfo, int code, int parameter = 0) {
    cinfo->err->msg_code = code;
    cinfo->err->msg_parm.i[0] = parameter;
    (*cinfo->err->error_exit)(cinfo);
    std::abort();  // an error exit returns only if it is broken
}

extern "C" jvirt_barray_ptr RequestBlockArray(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                   JDIMENSION rows, JDIMENSION maxAccess) {
    if (pool != JPOOL_IMAGE) {
        Fail(cinfo, JERR_BAD_POOL_ID, pool);
    }
    jvirt_barray_control* made = nullptr;
    try {
        auto array = std::make_unique<jvirt_barray_control>();
        array->Rows = rows;
        array->BlocksPerRow = blocksPerRow;
        array->MaxAccess = maxAccess;
        array->PreZero = preZero != FALSE;
        made = array.get();
        MethodsOf(cinfo).Arrays.push_back(std::move(array));
    } catch (const std::bad_alloc&) {
        made = nullptr;
    }
    if (made == nullptr) {
        Fail(cinfo, JERR_OUT_OF_MEMORY, 4);
    }
    return made;
}

extern "C" void RealizeBlockArrays(j_common_ptr cinfo) {
    TJpegBlockArrays::TMethods& methods = MethodsOf(cinfo);
    methods.Realize(cinfo);
    // Every block of every array is held, so the total must fit the cap.
    const auto limit = static_cast<std::uint64_t>(cinfo->mem->max_memory_to_use);
    std::uint64_t total = 0;
    for (const auto& array : methods.Arrays) {
        if (array->Realized) {
            continue;
        }
        const std::uint64_t blocks = std::uint64_t{array->Rows} * array->BlocksPerRow;
        if (blocks > limit / sizeof(JBLOCK) || blocks * sizeof(JBLOCK) > limit - total) {
            Fail(cinfo, JERR_NO_BACKING_STORE);
        }
        total += blocks * sizeof(JBLOCK);
    }
    bool allocated = true;
    try {
        for (const auto& array : methods.Arrays) {
            if (array->Realized) {
                continue;
            }
            const std::size_t rowBlocks = array->BlocksPerRow;
            // Fresh mappings and calloc'ed blocks read as zero.
            array->Blocks = TPixelStore(std::size_t{array->Rows} * rowBlocks * sizeof(JBLOCK), TFill::Zero);
            array->RowPointers.resize(array->Rows);
            auto* first = reinterpret_cast<JBLOCKROW>(array->Blocks.data());
            for (JDIMENSION y = 0; y < array->Rows; ++y) {
                array->RowPointers[y] = first + y * rowBlocks;
            }
            array->Realized = true;
        }
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) {
        Fail(cinfo, JERR_OUT_OF_MEMORY, 4);
    }
    try {
        methods.StartPrefault();
    } catch (const std::bad_alloc&) {
        // Pages then fault in as they are used.
    }
}

extern "C" JBLOCKARRAY AccessBlockArray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                         boolean writable) {
    if (!array->Realized || start > array->Rows || count > array->Rows - start || count > array->MaxAccess) {
        Fail(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
    const JDIMENSION end = start + count;
    if (array->FirstUndefinedRow < end) {
        // A writer may not leave a gap; a reader may look ahead only into
        // rows that start as zeros (and are zeros, never having been written).
        if ((writable != FALSE && array->FirstUndefinedRow < start) || (writable == FALSE && !array->PreZero)) {
            Fail(cinfo, JERR_BAD_VIRTUAL_ACCESS);
        }
        if (writable != FALSE) {
            array->FirstUndefinedRow = end;
        }
    }
    return array->RowPointers.data() + start;
}

extern "C" void FreeBlockPool(j_common_ptr cinfo, int pool) {
    TJpegBlockArrays::TMethods& methods = MethodsOf(cinfo);
    if (pool == JPOOL_IMAGE) {
        methods.Release();
    }
    methods.FreePool(cinfo, pool);
}

extern "C" void DestroyBlockArrays(j_common_ptr cinfo) {
    TJpegBlockArrays::TMethods& methods = MethodsOf(cinfo);
    methods.Release();
    methods.SelfDestruct(cinfo);
}

}  // namespace

TJpegBlockArrays::TJpegBlockArrays() : methods_(std::make_unique<TMethods>()) {}

TJpegBlockArrays::~TJpegBlockArrays() = default;

void TJpegBlockArrays::Install(j_common_ptr cinfo) {
    jpeg_memory_mgr& memory = *cinfo->mem;
    methods_->Realize = memory.realize_virt_arrays;
    methods_->FreePool = memory.free_pool;
    methods_->SelfDestruct = memory.self_destruct;
    memory.request_virt_barray = RequestBlockArray;
    memory.realize_virt_arrays = RealizeBlockArrays;
    memory.access_virt_barray = AccessBlockArray;
    memory.free_pool = FreeBlockPool;
    memory.self_destruct = DestroyBlockArrays;
    cinfo->client_data = methods_.get();
}

}  // namespace velmora
