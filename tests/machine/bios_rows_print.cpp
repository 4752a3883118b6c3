// SPDX-License-Identifier: MIT
// Prints the rows of bios_rows.hpp as JSON, one row a line, for the test
// that runs them on SeaBIOS under QEMU (tests/e2e/bios_rows_test.py).
// Numbers are plain integers; an expectation a row leaves open is absent.
// A row of the ports has no interrupt (null) and expects AL.
#include <cstdio>
#include <optional>
#include <string>

#include "bios_rows.hpp"

namespace {

using namespace korvane::bios_rows;

std::string quoted(const char* s) {
  std::string q = "\"";
  for (const char* p = s; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      q += esc;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::string list(const bytes& b) {
  std::string s = "[";
  for (std::size_t i = 0; i < b.size(); ++i) s += (i ? "," : "") + std::to_string(b[i]);
  return s + "]";
}

template <typename T>
void field(std::string& s, const char* name, const std::optional<T>& v) {
  if (v) s += ",\"" + std::string(name) + "\":" + std::to_string(static_cast<unsigned long long>(*v));
}

// interrupt: none for a port row, which expects AL.
std::string json(std::optional<std::uint8_t> interrupt, const disk_row& d, std::optional<std::uint8_t> al = {}) {
  const row& r = d.r;
  const korvane::pc::registers& i = r.in;
  std::string s = "{\"interrupt\":" + (interrupt ? std::to_string(*interrupt) : std::string("null")) +
                  ",\"what\":" + quoted(r.what);
  s += ",\"disk\":{\"heads\":" + std::to_string(d.chs.heads) +
       ",\"sectors_per_track\":" + std::to_string(d.chs.sectors_per_track) +
       ",\"sectors\":" + std::to_string(d.sectors) + ",\"extensions\":" + (d.extensions ? "true" : "false") + "}";
  s += ",\"in\":{\"ax\":" + std::to_string(i.ax) + ",\"bx\":" + std::to_string(i.bx) + ",\"cx\":" +
       std::to_string(i.cx) + ",\"dx\":" + std::to_string(i.dx) + ",\"si\":" + std::to_string(i.si) +
       ",\"di\":" + std::to_string(i.di) + ",\"bp\":" + std::to_string(i.bp) + ",\"ds\":" + std::to_string(i.ds) +
       ",\"es\":" + std::to_string(i.es) + ",\"flags\":" + std::to_string(i.flags) + "}";
  s += ",\"before\":" + list(r.before);
  s += ",\"memory_in\":[";
  for (std::size_t k = 0; k < r.memory_in.size(); ++k)
    s += (k ? ",[" : "[") + std::to_string(r.memory_in[k].first) + "," + list(r.memory_in[k].second) + "]";
  s += "],\"keys\":[";
  for (std::size_t k = 0; k < r.keys.size(); ++k) s += (k ? "," : "") + std::to_string(r.keys[k]);
  s += "],\"out\":{";
  std::string o;
  field(o, "al", al);
  field(o, "ax", r.out.ax);
  field(o, "bx", r.out.bx);
  field(o, "cx", r.out.cx);
  field(o, "dx", r.out.dx);
  field(o, "eax", r.out.eax);
  field(o, "ebx", r.out.ebx);
  field(o, "ecx", r.out.ecx);
  field(o, "cf", r.out.cf);
  field(o, "zf", r.out.zf);
  o += ",\"memory\":[";
  for (std::size_t k = 0; k < r.out.memory.size(); ++k)
    o += (k ? ",[" : "[") + std::to_string(r.out.memory[k].first) + "," + std::to_string(r.out.memory[k].second) + "]";
  o += "]";
  if (r.out.unsupported != nullptr) o += ",\"unsupported\":" + quoted(r.out.unsupported);
  s += o.substr(1) + "}";
  if (r.not_on_seabios != nullptr) s += ",\"not_on_seabios\":" + quoted(r.not_on_seabios);
  return s + "}";
}

// A port row: its code with no interrupt after it, at the tick it runs at.
std::string json(const port_row& p) {
  std::uint32_t t = PORTS_TICK;
  bytes tick = {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t >> 16),
                static_cast<std::uint8_t>(t >> 24)};
  row r{p.what, {}, {}, p.code, {{korvane::pc::BDA_TICKS, tick}}, {}, p.not_on_seabios};
  return json(std::nullopt, {{}, LARGE_DISK, true, r}, p.al);
}

}  // namespace

int main() {
  for (const table& t : all_tables()) {
    for (const disk_row& d : t.rows) std::printf("%s\n", json(t.interrupt, d).c_str());
  }
  for (const port_row& p : port_rows()) std::printf("%s\n", json(p).c_str());
  return 0;
}
