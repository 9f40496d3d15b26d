/*
 * Reads an acoustic model's binary files into plain structures and writes them back, with the
 * arithmetic for byte-coded weights and for finding a Gaussian in the flat value arrays. A file is
 * loaded whole, and a Reader then steps one shared position through its bytes, so the fields must
 * be taken in file order. Each size is checked before the values that depend on it are read, and a
 * mismatch throws an error naming the file. Writing builds the complete byte string first and
 * saves it last.
 */
#include "sphinx_model.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace model_tool {

// Nats per step of a weight byte: a step is 1024 powers of the log base 1.0001, about 0.1024 nats.
const double weightStep = 1024 * std::log(1.0001);

// A byte holds a negated log weight, so larger means less likely. A weight of 0.5 is 0.693 nats,
// 6.77 steps, stored as 7 and read back as about 0.488. Zero has no logarithm and takes the worst
// value, 255; a weight above 1 is clamped to 0.
uint8_t weightByte(double weight) {
  if (weight <= 0) return 255;
  const double steps = std::round(-std::log(weight) / weightStep);
  return static_cast<uint8_t>(std::max(0.0, std::min(255.0, steps)));
}

double byteWeight(uint8_t value) { return std::exp(-value * weightStep); }

// Values run by codebook, then stream, then density, then vector element. With lengths 2 and 3 and
// 4 densities, a codebook takes 20 values, so codebook 1, stream 1, density 2 starts at 20 + 8 + 6
// = 34.
size_t Codebooks::offset(int32_t codebook, int32_t stream, int32_t density) const {
  size_t vector = 0;
  for (int32_t s = 0; s < streams; ++s) vector += static_cast<size_t>(lengths[s]);
  size_t at = static_cast<size_t>(codebook) * densities * vector;
  for (int32_t s = 0; s < stream; ++s) at += static_cast<size_t>(densities) * lengths[s];
  return at + static_cast<size_t>(density) * lengths[stream];
}

// The match is exact, and -1 means the model has no such phone, which callers must test before
// using the result as an index.
int32_t ModelDefinition::phone(const std::string& name) const {
  for (size_t i = 0; i < phones.size(); ++i)
    if (phones[i] == name) return static_cast<int32_t>(i);
  return -1;
}

namespace {

const uint32_t byteOrderMagic = 0x11223344;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads little-endian numbers from a file's bytes, naming the file when it ends early.
class Reader {
 public:
  Reader(std::string path, std::string bytes) : path(std::move(path)), bytes(std::move(bytes)) {}
  // Called before bytes are taken, so the position never passes the end.
  void need(size_t n) const {
    if (at + n > bytes.size()) throw std::runtime_error(path + ": cut short");
  }
  int32_t number() {
    need(4);
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return static_cast<int32_t>(v);
  }
  float real() {
    need(4);
    float v;
    std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
  }
  // The text header of the trainer's files, up to "endhdr\n", then the byte-order word.
  void header() {
    const size_t end = bytes.find("endhdr\n");
    if (bytes.compare(0, 3, "s3\n") != 0 || end == std::string::npos) throw std::runtime_error(path + ": no s3 header");
    // Skips the 7 characters of the end mark. The header's other lines are not interpreted, and
    // number() then leaves the position on the first count.
    at = end + 7;
    if (static_cast<uint32_t>(number()) != byteOrderMagic)
      throw std::runtime_error(path + ": not a little-endian model file");
  }
  // The count of values the header gave, then the values themselves.
  std::vector<float> reals(size_t total) {
    if (number() != static_cast<int32_t>(total)) throw std::runtime_error(path + ": value count disagrees with its header");
    // Checked before the vector is allocated, so a short file fails here and not after a large
    // allocation.
    need(total * 4);
    std::vector<float> values(total);
    for (float& v : values) v = real();
    return values;
  }
  // Zero and negative counts are refused because callers convert them to size_t and multiply them.
  void count(int32_t n, int32_t most, const char* what) const {
    if (n <= 0 || n > most) throw std::runtime_error(path + ": implausible " + what + " " + std::to_string(n));
  }
  std::string path, bytes;
  size_t at = 0;
};

// Collects a file in memory, starting with the 24-byte header and the byte-order word, so callers
// append only their counts and values.
class Writer {
 public:
  // No checksum: the reader checks one only when the header announces it.
  // The header padded to whole 4-byte words, as the trainer writes it.
  Writer() : bytes("s3\nversion 1.0\n  endhdr\n") { number(static_cast<int32_t>(byteOrderMagic)); }
  void number(int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
  void reals(const std::vector<float>& values) {
    number(static_cast<int32_t>(values.size()));
    for (float v : values) bytes.append(reinterpret_cast<const char*>(&v), 4);
  }
  std::string bytes;
};

void save(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test must follow it to notice a failed last write.
  out.close();
  if (!out) throw std::runtime_error(path + ": cannot be written");
}

}  // namespace

Codebooks readCodebooks(const std::string& path) {
  Reader r(path, readAll(path));
  r.header();
  Codebooks c;
  c.codebooks = r.number();
  c.streams = r.number();
  c.densities = r.number();
  r.count(c.codebooks, 100000, "codebook count");
  r.count(c.streams, 16, "stream count");
  r.count(c.densities, 100000, "density count");
  size_t total = 0;
  for (int32_t s = 0; s < c.streams; ++s) {
    c.lengths.push_back(r.number());
    // Each length is checked before it joins the total that sizes the array.
    r.count(c.lengths.back(), 1000, "vector length");
    total += static_cast<size_t>(c.lengths.back());
  }
  c.values = r.reals(total * static_cast<size_t>(c.codebooks) * c.densities);
  return c;
}

void writeCodebooks(const std::string& path, const Codebooks& c) {
  Writer w;
  w.number(c.codebooks);
  w.number(c.streams);
  w.number(c.densities);
  for (int32_t l : c.lengths) w.number(l);
  w.reals(c.values);
  save(path, w.bytes);
}

TransitionMatrices readTransitionMatrices(const std::string& path) {
  Reader r(path, readAll(path));
  r.header();
  TransitionMatrices t;
  t.matrices = r.number();
  t.rows = r.number();
  t.columns = r.number();
  r.count(t.matrices, 100000, "matrix count");
  r.count(t.rows, 100, "row count");
  // The extra column is the exit, which lets the last state's forward transition sit at column r +
  // 1 like the others.
  if (t.columns != t.rows + 1) throw std::runtime_error(path + ": not a matrix of emitting states and an exit");
  t.values = r.reals(static_cast<size_t>(t.matrices) * t.rows * t.columns);
  return t;
}

void writeTransitionMatrices(const std::string& path, const TransitionMatrices& t) {
  Writer w;
  w.number(t.matrices);
  w.number(t.rows);
  w.number(t.columns);
  w.reals(t.values);
  save(path, w.bytes);
}

MixtureWeights readMixtureWeights(const std::string& path) {
  Reader r(path, readAll(path));
  MixtureWeights m;
  // Stays -1 unless the header gives a cluster count, so a file that omits it is refused too.
  int32_t clusters = -1;
  m.streams = 1;
  // Length-prefixed strings follow one another until a length of zero.
  for (int32_t length; (length = r.number()) != 0;) {
    r.count(length, 1 << 16, "header string length");
    r.need(static_cast<size_t>(length));
    std::string text = r.bytes.substr(r.at, static_cast<size_t>(length));
    r.at += static_cast<size_t>(length);
    // Kept with its closing zero, so that writing it back gives the same length and bytes.
    m.header.push_back(text);
    text = text.c_str();  // without its closing zero
    if (text.compare(0, 14, "feature_count ") == 0) m.streams = std::atoi(text.c_str() + 14);
    if (text.compare(0, 14, "cluster_count ") == 0) clusters = std::atoi(text.c_str() + 14);
  }
  if (clusters != 0) throw std::runtime_error(path + ": clustered weights are not read here");
  m.densities = r.number();
  m.senones = r.number();
  r.count(m.streams, 16, "stream count");
  r.count(m.densities, 100000, "density count");
  r.count(m.senones, 1000000, "senone count");
  const size_t total = static_cast<size_t>(m.streams) * m.densities * m.senones;
  r.need(total);
  m.values.assign(r.bytes.begin() + static_cast<std::ptrdiff_t>(r.at),
                  r.bytes.begin() + static_cast<std::ptrdiff_t>(r.at + total));
  return m;
}

// The stream count has no field of its own: it travels in the header strings, so changing
// m.streams alone would not reach the file.
void writeMixtureWeights(const std::string& path, const MixtureWeights& m) {
  std::string bytes;
  auto number = [&](int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  for (const std::string& h : m.header) {
    number(static_cast<int32_t>(h.size()));
    bytes += h;
  }
  number(0);
  number(m.densities);
  number(m.senones);
  bytes.append(m.values.begin(), m.values.end());
  save(path, bytes);
}

ModelDefinition readModelDefinition(const std::string& path) {
  Reader r(path, readAll(path));
  r.need(4);
  if (r.bytes.compare(0, 4, "BMDF") != 0) throw std::runtime_error(path + ": not a binary model definition");
  r.at = 4;
  r.number();  // version
  const int32_t description = r.number();
  r.count(description, 1 << 20, "description length");
  r.need(static_cast<size_t>(description));
  r.at += static_cast<size_t>(description);
  // Only some of the ten counts are used, but all must be read to reach the phone names.
  int32_t counts[10];
  for (int32_t& c : counts) c = r.number();
  ModelDefinition d;
  r.count(counts[0], 1000, "phone count");
  d.emittingStates = counts[2];
  d.ciSenones = counts[3];
  d.senones = counts[4];
  d.matrices = counts[5];
  d.silence = counts[9];
  for (int32_t i = 0; i < counts[0]; ++i) {
    const size_t end = r.bytes.find('\0', r.at);
    if (end == std::string::npos) throw std::runtime_error(path + ": cut short");
    d.phones.push_back(r.bytes.substr(r.at, end - r.at));
    r.at = end + 1;
  }
  // Callers find state j of phone p at senone p * emittingStates + j and use p as its matrix
  // number. That needs 120 such senones for 40 phones of 3 states, and at least one matrix per
  // phone.
  if (d.emittingStates <= 0 || d.ciSenones != counts[0] * d.emittingStates || d.matrices < counts[0])
    throw std::runtime_error(path + ": not a model of equal phones with their own senones and matrices");
  return d;
}

}  // namespace model_tool
