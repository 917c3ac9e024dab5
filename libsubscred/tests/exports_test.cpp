// The built library exports exactly its interface: read from the dynamic
// symbol table of libsubscred.so itself (32- or 64-bit ELF).
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Collects the names that the dynamic symbol table defines with global or weak binding. Every
// header and entry is copied out with memcpy, so the byte buffer needs no particular alignment,
// and the ELF struct types are template parameters so one body reads both 32- and 64-bit files.
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> defined_dynamic_symbols(const std::vector<char>& f) {
    std::set<std::string> names;
    Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    auto section = [&](size_t i) {
        Shdr sh;
        // Section header i starts at e_shoff plus i times e_shentsize; with e_shentsize 64, header
        // 3 starts 192 bytes past e_shoff.
        std::memcpy(&sh, f.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        // For a SHT_DYNSYM section, sh_link holds the index of the string table that its st_name
        // offsets point into.
        const Shdr strtab = section(sh.sh_link);
        // Steps over whole entries only; with 24-byte Elf64_Sym entries and sh_size 72, the
        // offsets read are 0, 24 and 48.
        for (size_t off = 0; off + sizeof(Sym) <= sh.sh_size; off += sizeof(Sym)) {
            Sym sym;
            std::memcpy(&sym, f.data() + sh.sh_offset + off, sizeof sym);
            // The binding sits in the high four bits of st_info.
            const int bind = sym.st_info >> 4;
            // Undefined entries are imports, not exports, and local symbols are not visible to
            // other modules, so neither counts.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            // The name is read from its string-table offset up to the terminating NUL; a name seen
            // twice is kept once by the set.
            names.insert(f.data() + strtab.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(Exports, OnlyTheInterfaceNamesAreExported) {
    std::ifstream in(SUBSCRED_LIB, std::ios::binary);
    ASSERT_TRUE(in) << SUBSCRED_LIB;
    const std::vector<char> f((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    ASSERT_GT(f.size(), static_cast<size_t>(EI_NIDENT));
    ASSERT_EQ(std::memcmp(f.data(), ELFMAG, SELFMAG), 0);
    // The EI_CLASS byte picks the layout; any value other than ELFCLASS32 is read as 64-bit.
    const auto names = f[EI_CLASS] == ELFCLASS32
                           ? defined_dynamic_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(f)
                           : defined_dynamic_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(f);
    const std::set<std::string> want = {
        "UwCard_init",
        "eap_sim_client_call_sip",
        "auth_linux_wait_for_sig_with_timeout",
        "qcril_mmgsdi_cal_align_size",
        "qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf",
        "SIMAuth",
        "eap_sim_aka_umei_sim_algo_ret_sip_cb",
        "eap_sim_aka_umei_usim_2g_auth_ret_sip_cb",
        "USIMAuth",
        "eap_sim_aka_umei_aka_algo_cb_sip",
        "eap_get_imsi",
        "eap_get_imsi_command_callback",
    };
    // Set equality fails on an extra export as well as on a missing one.
    EXPECT_EQ(names, want);
}

}  // namespace
