// SPDX-License-Identifier: MIT
// Interrupts and exceptions in protected mode, delivered through the
// program's own IDT as the CPU would: Unicorn hands every one of them to
// the interrupt hook and delivers none itself. What boot code uses is here:
// interrupt and trap gates, 32-bit and 16-bit, into code at privilege
// level 0, on the stack in use. A task gate or a
// privilege change ends the run, named.
//
// Long mode is out of reach: a CPU started in Unicorn's 16-bit mode
// reports no long mode in CPUID 80000001h and keeps EFER.LME clear, so
// code that tries stays in protected mode (or faults there).
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bios.hpp"
#include "machine.hpp"

namespace korvane::pc {
namespace {

constexpr std::uint32_t FLAG_NT = 0x4000, FLAG_RF = 0x10000, FLAG_VM = 0x20000;
constexpr std::uint64_t DESC_PRESENT = 1ull << 47, DESC_CODE = 3ull << 43, DESC_CONFORMING = 1ull << 42;
constexpr std::uint64_t DESC_BIG = 1ull << 54;

// The base address a segment descriptor gives.
std::uint64_t descriptor_base(std::uint64_t d) { return ((d >> 16) & 0xFFFFFF) | (((d >> 56) & 0xFF) << 24); }

// The exceptions that push an error code (when the CPU raises them, not an
// int instruction).
bool has_error_code(std::uint8_t n) { return n == 8 || (n >= 10 && n <= 14) || n == 17; }

// Where Unicorn keeps the pending exception's error code, whether it came
// from an int instruction, and the exception "in flight": it says none of
// them through its registers, but all are in the CPU state a saved context
// holds. The last one matters: the CPU forgets it once it has delivered an
// exception, and Unicorn, which delivers none, never does, so that a second
// #DE or #GP would come as #DF. Found once, by raising #GP with two
// selectors the CPU must report, a #DE and an int instruction, in an engine
// of its own; -1 where it could not be found.
struct exception_fields {
  long error_code = -1;
  long is_int = -1;
  long in_flight = -1;
};

std::vector<std::uint8_t> context_after(const std::uint8_t* code, std::size_t size, std::uint32_t selector) {
  std::vector<std::uint8_t> saved;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) return saved;
  uc_mem_map(uc, 0, 0x1000, UC_PROT_ALL);
  uc_mem_write(uc, 0, code, size);
  uc_mem_write(uc, 0x100, &selector, 4);
  std::uint64_t sp = 0x800;
  uc_reg_write(uc, UC_X86_REG_ESP, &sp);
  uc_context* ctx = nullptr;
  struct probe {
    uc_context* ctx;
    std::vector<std::uint8_t>* out;
  } p{nullptr, &saved};
  if (uc_context_alloc(uc, &ctx) == UC_ERR_OK) {
    p.ctx = ctx;
    auto hook = +[](uc_engine* e, std::uint32_t, void* user) {
      auto& pr = *static_cast<probe*>(user);
      uc_context_save(e, pr.ctx);
      const auto* b = reinterpret_cast<const std::uint8_t*>(pr.ctx);
      pr.out->assign(b, b + uc_context_size(e));
      uc_emu_stop(e);
    };
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook), &p, 1, 0);
    uc_emu_start(uc, 0, 0x1000, 0, 100);
    uc_context_free(ctx);
  }
  uc_close(uc);
  return saved;
}

exception_fields find_exception_fields() {
  exception_fields f;
  // mov es, [0x100] with an empty GDT: #GP with the selector as its code.
  const std::uint8_t load_es[] = {0x8E, 0x05, 0x00, 0x01, 0x00, 0x00, 0xF4};
  const std::uint8_t int30[] = {0xCD, 0x30, 0xF4};
  const std::uint8_t divide[] = {0x31, 0xC9, 0xF7, 0xF1, 0xF4};  // xor ecx, ecx; div ecx
  auto a = context_after(load_es, sizeof load_es, 0x5A58);
  auto b = context_after(load_es, sizeof load_es, 0x3BC8);
  auto c = context_after(int30, sizeof int30, 0);
  auto d = context_after(divide, sizeof divide, 0);
  if (a.empty() || a.size() != b.size() || a.size() != c.size() || a.size() != d.size()) return f;
  auto at = [](const std::vector<std::uint8_t>& v, std::size_t i) {
    std::uint32_t x;
    std::memcpy(&x, v.data() + i, 4);
    return x;
  };
  for (std::size_t i = 0; i + 8 <= a.size(); i += 4) {
    if (at(a, i) == 0x5A58 && at(b, i) == 0x3BC8) {
      if (f.error_code >= 0) return {};  // two candidates: trust neither
      f.error_code = static_cast<long>(i);
    }
  }
  // QEMU keeps "raised by an int instruction" right after the error code.
  if (f.error_code >= 0) {
    auto i = static_cast<std::size_t>(f.error_code) + 4;
    if (at(a, i) == 0 && at(b, i) == 0 && at(c, i) == 1) f.is_int = static_cast<long>(i);
  }
  for (std::size_t i = 0; i + 4 <= a.size(); i += 4) {
    if (at(a, i) == 13 && at(b, i) == 13 && at(d, i) == 0 && at(c, i) == 0xFFFFFFFFu) {
      if (f.in_flight >= 0) {
        f.in_flight = -1;
        break;
      }
      f.in_flight = static_cast<long>(i);
    }
  }
  return f;
}

const exception_fields& exception_fields_of_unicorn() {
  static const exception_fields f = find_exception_fields();
  return f;
}

}  // namespace

void machine::exception_delivered() {
  const exception_fields& fields = exception_fields_of_unicorn();
  if (fields.in_flight < 0 || context_ == nullptr) return;
  uc_context_save(uc_, context_);
  auto* b = reinterpret_cast<std::uint8_t*>(context_);
  if (static_cast<std::size_t>(fields.in_flight) + 4 > uc_context_size(uc_)) return;
  const std::int32_t none = -1;
  std::memcpy(b + fields.in_flight, &none, 4);
  uc_context_restore(uc_, context_);
}

// Unicorn 2.0.1 takes a linear address for the physical one, with paging
// on too (the page tables only decide whether a #PF comes): so does the
// delivery, to find what the program's code finds.
bool machine::linear_access(std::uint64_t linear, void* data, std::size_t size, bool write) {
  if (linear + size > config_.memory) return false;
  uc_err e = write ? uc_mem_write(uc_, linear, data, size) : uc_mem_read(uc_, linear, data, size);
  return e == UC_ERR_OK;
}

// The 8-byte descriptor a selector names, from the GDT or the LDT.
std::optional<std::uint64_t> machine::descriptor(std::uint16_t selector) {
  uc_x86_mmr table{};
  uc_reg_read(uc_, (selector & 4) != 0 ? UC_X86_REG_LDTR : UC_X86_REG_GDTR, &table);
  std::uint32_t index = selector & 0xFFF8u;
  if (index + 7 > table.limit) return std::nullopt;
  std::uint64_t d = 0;
  if (!linear_access(table.base + index, &d, 8, false)) return std::nullopt;
  return d;
}

void machine::deliver_protected(std::uint8_t n, std::optional<bool> from_int) {
  const exception_fields& fields = exception_fields_of_unicorn();
  const std::uint32_t eip = reg32(UC_X86_REG_EIP);
  // An int instruction or the CPU? Unicorn's own record where it was
  // found, else the two bytes before (an int n leaves EIP past itself).
  bool software = false;
  std::vector<std::uint8_t> ctx;
  if (!from_int && (has_error_code(n) || fields.is_int < 0) && context_ != nullptr) {
    uc_context_save(uc_, context_);
    const auto* b = reinterpret_cast<const std::uint8_t*>(context_);
    ctx.assign(b, b + uc_context_size(uc_));
  }
  auto field = [&](long at) {
    std::uint32_t v = 0;
    if (at >= 0 && static_cast<std::size_t>(at) + 4 <= ctx.size()) std::memcpy(&v, ctx.data() + at, 4);
    return v;
  };
  if (from_int) {
    software = *from_int;
  } else if (fields.is_int >= 0 && !ctx.empty()) {
    software = field(fields.is_int) != 0;
  } else if (!has_error_code(n) || fields.is_int < 0) {
    std::uint8_t before[2] = {};
    std::uint64_t cs_base = 0;
    if (auto cs = descriptor(reg(UC_X86_REG_CS))) cs_base = descriptor_base(*cs);
    software = linear_access(cs_base + eip - 2, before, 2, false) && before[0] == 0xCD && before[1] == n;
  }
  const bool with_code = !software && has_error_code(n);
  const std::uint32_t code = with_code ? field(fields.error_code) : 0;
  if (!software) exception_delivered();

  auto fail = [&](const char* why) {
    const char* name = software ? nullptr : exception_name(n);
    char what[112];
    if (name != nullptr)
      std::snprintf(what, sizeof what, "no handler for %s in %s mode at %s (%s)", name, cpu_mode(), where().c_str(), why);
    else
      std::snprintf(what, sizeof what, "no handler for int %02Xh in %s mode at %s (%s)", n, cpu_mode(), where().c_str(),
                    why);
    host_.cpu_exception(*this, what);
    stop();
  };

  uc_x86_mmr idtr{};
  uc_reg_read(uc_, UC_X86_REG_IDTR, &idtr);
  if (std::uint32_t{n} * 8 + 7 > idtr.limit) return fail("beyond the IDT's limit");
  std::uint8_t gate[8] = {};
  if (!linear_access(idtr.base + std::uint64_t{n} * 8, gate, 8, false))
    return fail("the IDT is not in memory");
  const unsigned type = gate[5] & 0x0F;
  if ((gate[5] & 0x80) == 0) return fail("the gate is not present");
  if (type == 0x5) return fail("a task gate");
  const bool gate32 = (type & 0x8) != 0;
  if (type != 0x6 && type != 0x7 && type != 0xE && type != 0xF) return fail("not an interrupt or trap gate");
  const bool trap = (type & 1) != 0;
  const std::uint16_t selector = le16(gate + 2);
  std::uint32_t offset = le16(gate);
  if (gate32) offset |= std::uint32_t{le16(gate + 6)} << 16;
  if ((reg(UC_X86_REG_CS) & 3) != 0) return fail("a privilege change");
  auto target = descriptor(selector);
  if (!target || (*target & DESC_PRESENT) == 0 || (*target & DESC_CODE) != DESC_CODE)
    return fail("the gate's code segment is not usable");
  if ((*target & DESC_CONFORMING) == 0 && ((*target >> 45) & 3) != 0) return fail("a privilege change");

  // No stack switch at the same privilege: the frame goes on SS:ESP (SS:SP
  // for a 16-bit stack), in the gate's size.
  const std::uint32_t eflags = reg32(UC_X86_REG_EFLAGS), esp = reg32(UC_X86_REG_ESP);
  const std::uint16_t ss = reg(UC_X86_REG_SS);
  auto ss_desc = descriptor(ss);
  if (!ss_desc) return fail("the stack's segment is not in the GDT");
  const std::uint64_t base = descriptor_base(*ss_desc);
  const bool big = (*ss_desc & DESC_BIG) != 0;
  std::uint8_t frame[16];
  std::size_t used = 0;
  const unsigned size = gate32 ? 4 : 2;
  auto put = [&](std::uint32_t v) {
    for (unsigned i = 0; i < size; ++i) frame[used++] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  if (with_code) put(code);
  put(eip);
  put(reg(UC_X86_REG_CS));
  put(eflags);
  const std::uint32_t new_esp =
      big ? esp - static_cast<std::uint32_t>(used) : ((esp & 0xFFFF0000u) | ((esp - used) & 0xFFFF));
  if (!linear_access(base + (big ? new_esp : (new_esp & 0xFFFF)), frame, used, true))
    return fail("its stack is not in memory");
  std::uint32_t flags = eflags & ~(std::uint32_t{FLAG_TF} | FLAG_NT | FLAG_RF | FLAG_VM);
  if (!trap) flags &= ~std::uint32_t{FLAG_IF};
  std::uint64_t sel = selector;
  // Writing CS loads the descriptor (its base, limit and size), as the CPU
  // does at the gate.
  if (uc_reg_write(uc_, UC_X86_REG_CS, &sel) != UC_ERR_OK) return fail("the gate's code segment is not usable");
  set_reg32(UC_X86_REG_EFLAGS, flags);
  set_reg32(UC_X86_REG_ESP, new_esp);
  set_reg32(UC_X86_REG_EIP, offset);
}

}  // namespace korvane::pc
