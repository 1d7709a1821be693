/*
 * Counts the allocations, releases and mutex locks a thread makes between begin and end, and
 * charges each to project code, framework or host. Replaced library functions, or a sanitizer's
 * hooks, see each call; the return addresses on the stack are then compared with address ranges
 * read beforehand from the loaded file's symbol table. The probe's state is thread-local, so begin
 * and end have to run on the thread being measured, and other threads go uncounted. Only a pointer
 * to the Plugin is kept, so it has to outlive the measurement.
 */
#include "AudioThreadProbe.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// The sanitizers own the allocator of a sanitized program, so there the probe
// uses their allocation hooks; elsewhere it replaces malloc and its family and
// forwards to glibc's implementation.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TOLVARING_PROBE_USES_SANITIZER_HOOKS 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define TOLVARING_PROBE_USES_SANITIZER_HOOKS 1
 #endif
#endif

namespace
{
    // In a deeper stack the outermost callers are cut off and cannot influence the verdict.
    constexpr int maxStackDepth = 64;

    // Plain data only: these are touched from inside malloc and pthread_mutex_lock.
    thread_local bool probing = false, walkingStack = false;
    thread_local AudioThreadProbe::Counts counts;
    // Set by begin before probing is switched on, and read only while counting.
    thread_local const AudioThreadProbe::Plugin* probedPlugin = nullptr;

    enum class Origin
    {
        projectCode,
        framework,
        host
    };

    // The ranges have to be sorted by start and must not overlap; each includes its start and
    // excludes its end. With { 100, 200 } and { 300, 400 }, address 150 finds the second range as
    // the first one after it, steps back and passes since 150 is below 200. Address 250 steps back
    // to the same range and fails, and 50 has nothing before it.
    bool isIn (const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& ranges, std::uintptr_t address) noexcept
    {
        const auto after = std::upper_bound (ranges.begin(), ranges.end(), address,
                                             [] (std::uintptr_t a, const auto& range) { return a < range.first; });
        return after != ranges.begin() && address < std::prev (after)->second;
    }

    /** Who asked, judged from the return addresses on this thread's stack. */
    Origin originOfThisCall() noexcept
    {
        void* frames[maxStackDepth];
        // The walk may itself allocate or lock. Without this flag those calls would be counted,
        // and each would start another walk.
        walkingStack = true;
        const auto depth = backtrace (frames, maxStackDepth);
        walkingStack = false;

        auto origin = Origin::host;
        auto throughTheFramework = false;

        // Goes from the innermost caller outwards. Project code found at any depth ends the
        // search, unless forwarding code is met first, so an allocation inside a framework
        // function that project code called is charged to the project.
        for (int i = 0; i < depth; ++i)
        {
            const auto address = reinterpret_cast<std::uintptr_t> (frames[i]);

            if (isIn (probedPlugin->projectCode, address))
                return Origin::projectCode;

            // Code that hands audio on asked for it itself only when none of
            // the framework's functions lies between it and the call.
            if (isIn (probedPlugin->forwardingCode, address))
                return throughTheFramework ? Origin::framework : Origin::projectCode;

            // Only remembered, not returned, because project code may still turn up further out.
            if (address >= probedPlugin->codeStart && address < probedPlugin->codeEnd)
                origin = Origin::framework;

            // Covers the frames nearer to the call than the next one examined. For an allocation
            // made in a juce:: function called by forwarding code this is true by the time the
            // forwarding frame is reached, giving framework; made by the forwarding code directly,
            // it is still false, giving projectCode.
            throughTheFramework = throughTheFramework || isIn (probedPlugin->frameworkFunctions, address);
        }

        return origin;
    }

    bool isCounting() noexcept
    {
        return probing && ! walkingStack;
    }

    void count (AudioThreadProbe::Tally& tally, Origin origin) noexcept
    {
        switch (origin)
        {
            case Origin::projectCode: ++tally.inProjectCode; break;
            case Origin::framework: ++tally.inFramework; break;
            case Origin::host: ++tally.inHost; break;
        }
    }

    void countAllocation() noexcept
    {
        if (isCounting())
            count (counts.allocations, originOfThisCall());
    }

    void countRelease (const volatile void* memory) noexcept
    {
        // Freeing null does nothing, so it is not counted as a release.
        if (isCounting() && memory != nullptr)
            count (counts.releases, originOfThisCall());
    }

    // Counts every attempt, then notes which mutexes the framework uses, each one once. Three
    // locks of the same mutex add 3 to the framework's tally but a single entry to the list.
    void countLock (const void* mutex) noexcept
    {
        if (! isCounting())
            return;

        const auto origin = originOfThisCall();
        count (counts.locks, origin);

        if (origin != Origin::framework)
            return;

        for (int i = 0; i < counts.numFrameworkMutexes; ++i)
            if (counts.frameworkMutexes[i] == mutex)
                return;

        // When the list is full, further mutexes are left out, though their locks have been
        // counted above.
        if (counts.numFrameworkMutexes < AudioThreadProbe::maxMutexesRecorded)
            counts.frameworkMutexes[counts.numFrameworkMutexes++] = mutex;
    }

    //==============================================================================
    using MutexLockFunction = int (*) (pthread_mutex_t*);

    /** The definition the program's own one hides, looked up on first use: the
        first lock may come before static initialisation has run. */
    int callNext (std::atomic<MutexLockFunction>& next, const char* name, pthread_mutex_t* mutex)
    {
        // Threads that race here look up the same function and store the same pointer, so no lock
        // is needed, and one could not be used inside the lock function anyway.
        auto function = next.load (std::memory_order_acquire);

        if (function == nullptr)
        {
            // RTLD_NEXT skips this program's own definition. Calling the function by its plain
            // name would end up here again without end.
            function = reinterpret_cast<MutexLockFunction> (dlsym (RTLD_NEXT, name));
            next.store (function, std::memory_order_release);
        }

        return function (mutex);
    }

    // Initialised at compile time, so they are already null when a lock comes before the static
    // constructors.
    std::atomic<MutexLockFunction> nextMutexLock { nullptr }, nextMutexTrylock { nullptr };

    //==============================================================================
    std::string demangle (const char* name)
    {
        int status = 0;
        auto* demangled = abi::__cxa_demangle (name, nullptr, nullptr, &status);
        // A name that is not a mangled C++ one, such as a plain C function's, is kept as it is.
        std::string result (status == 0 && demangled != nullptr ? demangled : name);
        std::free (demangled);
        return result;
    }

    /** The functions of an ELF file whose names start with one of the prefixes,
        as offsets from where the file is loaded. */
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> findFunctions (const char* path, const std::vector<std::string>& prefixes)
    {
        std::ifstream file (path, std::ios::binary);
        const std::vector<char> bytes { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> functions;

        // A file that cannot be opened reads as no bytes and so yields no functions.
        if (bytes.size() < sizeof (Elf64_Ehdr))
            return functions;

        Elf64_Ehdr header;
        std::memcpy (&header, bytes.data(), sizeof (header));

        // Copies the header out, since the bytes at that offset need not be aligned for the
        // struct.
        const auto sectionAt = [&] (size_t index) {
            Elf64_Shdr section;
            std::memcpy (&section, bytes.data() + header.e_shoff + index * sizeof (Elf64_Shdr), sizeof (section));
            return section;
        };

        for (size_t index = 0; index < header.e_shnum; ++index)
        {
            const auto symbols = sectionAt (index);

            // The full symbol table also lists functions the object does not export, which the
            // dynamic one leaves out. A stripped file has none and yields an empty result.
            if (symbols.sh_type != SHT_SYMTAB)
                continue;

            // A symbol table's link field holds the index of the section with its names.
            const auto names = sectionAt (symbols.sh_link);

            for (size_t offset = 0; offset + sizeof (Elf64_Sym) <= symbols.sh_size; offset += sizeof (Elf64_Sym))
            {
                Elf64_Sym symbol;
                std::memcpy (&symbol, bytes.data() + symbols.sh_offset + offset, sizeof (symbol));

                // A symbol without a size covers no addresses and could not match any.
                if (ELF64_ST_TYPE (symbol.st_info) != STT_FUNC || symbol.st_size == 0)
                    continue;

                const auto name = demangle (bytes.data() + names.sh_offset + symbol.st_name);
                // A prefix counts only at position 0, so "juce::" does not match a name that
                // merely mentions it among its parameters.
                const auto isProjects = std::any_of (prefixes.begin(), prefixes.end(),
                                                     [&] (const std::string& prefix) { return name.rfind (prefix, 0) == 0; });

                if (isProjects)
                    functions.emplace_back (symbol.st_value, symbol.st_value + symbol.st_size);
            }
        }

        return functions;
    }
}

//==============================================================================
namespace
{
    /** The first loaded object that the predicate picks by its name as the
        dynamic linker reports it (empty for the program itself), read from the
        file at the given path, or at the reported name when the path is null. */
    template <typename IsWanted>
    AudioThreadProbe::Plugin findLoadedCode (IsWanted isWanted, const char* path,
                                             const std::vector<std::string>& projectNamePrefixes,
                                             const std::vector<std::string>& forwardingNamePrefixes = {})
    {
        // The dynamic linker's callback is a plain function with one data pointer, so the lambda
        // can capture nothing and everything it reads or fills travels in here.
        struct Search
        {
            IsWanted& isWanted;
            std::string path;
            std::uintptr_t loadAddress = 0;
            AudioThreadProbe::Plugin found;
        } search { isWanted, {}, 0, {} };

        const auto visitLoadedObject = [] (dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<Search*> (data);

            // Returning 0 moves on to the next object, and the 1 further down ends the iteration.
            if (! s.isWanted (info->dlpi_name))
                return 0;

            s.path = info->dlpi_name;
            s.loadAddress = info->dlpi_addr;

            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& segment = info->dlpi_phdr[i];

                // The executable segment is where return addresses can point. An object loaded at
                // 0x10000 with such a segment at 0x1000, 0x500 long, gets the range 0x11000 to
                // 0x11500.
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
                {
                    s.found.codeStart = info->dlpi_addr + segment.p_vaddr;
                    s.found.codeEnd = s.found.codeStart + segment.p_memsz;
                }
            }

            return 1;
        };

        dl_iterate_phdr (visitLoadedObject, &search);

        if (search.found.isLoaded())
        {
            // The program is reported without a name, so its file has to be given by path.
            const auto* file = path != nullptr ? path : search.path.c_str();

            // The symbol table holds offsets, and adding the load address turns them into the
            // addresses seen on the stack.
            for (auto [start, end] : findFunctions (file, projectNamePrefixes))
                search.found.projectCode.emplace_back (search.loadAddress + start, search.loadAddress + end);

            // The framework's own functions matter only for judging forwarding code, so without
            // such prefixes the file is not searched for them.
            if (! forwardingNamePrefixes.empty())
            {
                for (auto [start, end] : findFunctions (file, forwardingNamePrefixes))
                    search.found.forwardingCode.emplace_back (search.loadAddress + start, search.loadAddress + end);

                for (auto [start, end] : findFunctions (file, { "juce::" }))
                    search.found.frameworkFunctions.emplace_back (search.loadAddress + start, search.loadAddress + end);
            }

            // isIn searches by halves, which gives wrong answers on unsorted ranges.
            std::sort (search.found.projectCode.begin(), search.found.projectCode.end());
            std::sort (search.found.forwardingCode.begin(), search.found.forwardingCode.end());
            std::sort (search.found.frameworkFunctions.begin(), search.found.frameworkFunctions.end());
        }

        return search.found;
    }
}

// The plug-in has to be loaded already. The first object whose reported path has the ending is
// taken.
AudioThreadProbe::Plugin AudioThreadProbe::findLoadedPlugin (const char* fileNameEnding,
                                                             const std::vector<std::string>& projectNamePrefixes)
{
    const auto endsWithTheName = [fileNameEnding] (const char* name) {
        const auto nameLength = std::strlen (name);
        const auto endingLength = std::strlen (fileNameEnding);
        // The length test comes first, as the pointer would otherwise start before the name.
        return nameLength >= endingLength && std::strcmp (name + nameLength - endingLength, fileNameEnding) == 0;
    };

    return findLoadedCode (endsWithTheName, nullptr, projectNamePrefixes);
}

AudioThreadProbe::Plugin AudioThreadProbe::findThisProgram (const std::vector<std::string>& projectNamePrefixes,
                                                            const std::vector<std::string>& forwardingNamePrefixes)
{
    // The dynamic linker reports the program first, without a name.
    const auto isTheProgram = [] (const char* name) { return *name == '\0'; };
    // On Linux this link leads to the running executable, whatever the working directory is.
    return findLoadedCode (isTheProgram, "/proc/self/exe", projectNamePrefixes, forwardingNamePrefixes);
}

void AudioThreadProbe::begin (const Plugin& plugin) noexcept
{
    // The first stack walk loads the unwinder, which allocates; not in the probe.
    void* frames[maxStackDepth];
    backtrace (frames, maxStackDepth);

    // Probing is switched on last, when the tallies are empty and the ranges can be reached.
    counts = {};
    probedPlugin = &plugin;
    probing = true;
}

AudioThreadProbe::Counts AudioThreadProbe::end() noexcept
{
    probing = false;
    return counts;
}

//==============================================================================
// The plug-in's code reaches these through the dynamic linker, which finds the
// program's own definitions first.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // Counted before the lock is taken, so the stack walk does not lengthen the time the mutex is
    // held.
    countLock (mutex);
    return callNext (nextMutexLock, "pthread_mutex_lock", mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    // Counted whether or not the mutex turns out to be free.
    countLock (mutex);
    return callNext (nextMutexTrylock, "pthread_mutex_trylock", mutex);
}

#if TOLVARING_PROBE_USES_SANITIZER_HOOKS

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));

namespace
{
    // The initialiser installs the hooks at program start. They stay for the whole run and count
    // nothing outside a probe.
    [[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (
        [] (const volatile void*, std::size_t) { countAllocation(); },
        [] (const volatile void* memory) { countRelease (memory); });
}

#else

extern "C"
{
    // glibc's own entry points. Forwarding to them keeps the replacements below from calling
    // themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* memory, std::size_t size)
    {
        // Counts as one allocation and no release, even when the block moves and the old one is
        // given up.
        countAllocation();
        return __libc_realloc (memory, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** memory, std::size_t alignment, std::size_t size)
    {
        // Reports failure by its return value, as POSIX has it, so a null result becomes ENOMEM.
        countAllocation();
        *memory = __libc_memalign (alignment, size);
        return *memory != nullptr ? 0 : ENOMEM;
    }

    void free (void* memory)
    {
        // Counted while the block still exists; null is passed on to glibc like any other pointer.
        countRelease (memory);
        __libc_free (memory);
    }
}

#endif
