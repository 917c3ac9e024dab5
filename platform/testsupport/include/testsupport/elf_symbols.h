// The symbols a shared library defines in its dynamic symbol table, read
// straight from the ELF file (32- or 64-bit, the host's byte order), so that
// a test can check what a built module exports on every target.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

enum class SymbolKind { kObject, kFunction, kOther };

struct DynamicSymbol {
    SymbolKind kind;
    unsigned long long size;  // bytes, as the file records it
};

namespace elf_detail {

template <typename Ehdr, typename Shdr, typename Sym, unsigned char (*type_of)(unsigned char)>
std::map<std::string, DynamicSymbol> defined_dynamic(const std::vector<char>& image) {
    auto at = [&](size_t offset, size_t size) -> const char* {
        if (offset > image.size() || size > image.size() - offset)
            throw std::runtime_error("truncated ELF file");
        return image.data() + offset;
    };
    Ehdr eh;
    std::memcpy(&eh, at(0, sizeof eh), sizeof eh);
    std::map<std::string, DynamicSymbol> out;
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        std::memcpy(&sh, at(eh.e_shoff + i * eh.e_shentsize, sizeof sh), sizeof sh);
        if (sh.sh_type != SHT_DYNSYM) continue;
        Shdr strtab;
        std::memcpy(&strtab, at(eh.e_shoff + sh.sh_link * eh.e_shentsize, sizeof strtab),
                    sizeof strtab);
        const char* names = at(strtab.sh_offset, strtab.sh_size);
        for (size_t k = 1; k < sh.sh_size / sizeof(Sym); ++k) {
            Sym sym;
            std::memcpy(&sym, at(sh.sh_offset + k * sizeof sym, sizeof sym), sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strtab.sh_size) continue;
            const unsigned char type = type_of(sym.st_info);
            // Section symbols (ARM linkers emit some) name no export.
            if (type == STT_SECTION || names[sym.st_name] == '\0') continue;
            const SymbolKind kind = type == STT_OBJECT ? SymbolKind::kObject
                                    : type == STT_FUNC ? SymbolKind::kFunction
                                                       : SymbolKind::kOther;
            out[std::string(names + sym.st_name,
                            strnlen(names + sym.st_name, strtab.sh_size - sym.st_name))] = {
                kind, static_cast<unsigned long long>(sym.st_size)};
        }
    }
    return out;
}

inline unsigned char type32(unsigned char info) {
    return ELF32_ST_TYPE(info);
}
inline unsigned char type64(unsigned char info) {
    return ELF64_ST_TYPE(info);
}

}  // namespace elf_detail

// Every symbol the file defines for the dynamic linker.
inline std::map<std::string, DynamicSymbol> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
        throw std::runtime_error(path + " is not an ELF file");
    }
    if (image[EI_CLASS] == ELFCLASS32) {
        return elf_detail::defined_dynamic<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, elf_detail::type32>(
            image);
    }
    return elf_detail::defined_dynamic<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, elf_detail::type64>(
        image);
}

// Name and kind only.
inline std::map<std::string, SymbolKind> DefinedDynamicSymbolKinds(const std::string& path) {
    std::map<std::string, SymbolKind> out;
    for (const auto& [name, symbol] : DefinedDynamicSymbols(path)) out[name] = symbol.kind;
    return out;
}

}  // namespace testsupport
