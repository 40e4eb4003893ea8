// The peer of ppm_timer: 7-Zip's PPMd variant H (Ppmd7) from the copy that
// python3-ppmd ships, called straight from C++ so that neither side pays an
// interpreter per symbol (python3-ppmd's own encode and decode loop over the
// symbols in Python, which makes any comparison through it flatter us).
// Same output: "<encode s> <decode s> <coded bytes>".
// usage: ppmd_peer_timer FILE ORDER MEMORY_MB
#include <dlfcn.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

constexpr const char* kPython = "libpython3.11.so.1.0";
constexpr const char* kModule = "/usr/lib/python3/dist-packages/_ppmd.abi3.so";

using StateInit = void (*)(void* ppmd, unsigned order, unsigned memory);
using StateClose = void (*)(void* ppmd);
using WriteFn = void (*)(char* buffer, int size, void* user);
using ReadFn = int (*)(char* buffer, int size, void* user);
using CompressInit = void (*)(void* rc, void* writer, WriteFn write, void* user);
using DecompressInit = int (*)(void* rc, void* reader, ReadFn read, void* user);
using EncodeSymbol = void (*)(void* ppmd, void* rc, int symbol);
using DecodeSymbol = int (*)(void* ppmd, void* rc);
using Flush = void (*)(void* rc);

template <class F>
F Bind(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  if (f == nullptr) {
    std::fprintf(stderr, "ppmd_peer_timer: %s missing in %s\n", name, kModule);
    std::exit(1);
  }
  return reinterpret_cast<F>(f);
}

struct Sink {
  std::vector<std::uint8_t> bytes;
};
void Write(char* buffer, int size, void* user) {
  auto& out = static_cast<Sink*>(user)->bytes;
  out.insert(out.end(), buffer, buffer + size);
}

struct Source {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};
int Read(char* buffer, int size, void* user) {
  auto* in = static_cast<Source*>(user);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), in->bytes->size() - in->at);
  std::memcpy(buffer, in->bytes->data() + in->at, n);
  in->at += n;
  return static_cast<int>(n);
}

// The library's structures, sized well above what its build needs (cffi
// reports 19184 bytes for the model, under 64 for the others).
struct alignas(16) Blob {
  unsigned char bytes[1 << 16] = {};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ppmd_peer_timer FILE ORDER MEMORY_MB\n");
    return 2;
  }
  // The module refers to the interpreter's symbols; they need not run, only resolve.
  if (dlopen(kPython, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    std::fprintf(stderr, "ppmd_peer_timer: %s\n", dlerror());
    return 1;
  }
  void* lib = dlopen(kModule, RTLD_NOW);
  if (lib == nullptr) {
    std::fprintf(stderr, "ppmd_peer_timer: %s (install python3-ppmd)\n", dlerror());
    return 1;
  }
  const auto init = Bind<StateInit>(lib, "ppmd_state_init");
  const auto close = Bind<StateClose>(lib, "ppmd_state_close");
  const auto compressInit = Bind<CompressInit>(lib, "ppmd_compress_init");
  const auto decompressInit = Bind<DecompressInit>(lib, "ppmd_decompress_init");
  const auto encode = Bind<EncodeSymbol>(lib, "Ppmd7_EncodeSymbol");
  const auto decode = Bind<DecodeSymbol>(lib, "Ppmd7_DecodeSymbol");
  const auto flush = Bind<Flush>(lib, "Ppmd7z_RangeEnc_FlushData");

  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto order = static_cast<unsigned>(std::atoi(argv[2]));
  const unsigned memory = static_cast<unsigned>(std::atoi(argv[3])) << 20;
  // CPU time of the process (user and system, page faults of the model
  // included): on a machine shared with builds, wall time mostly measures
  // the others.
  struct Clock {
    static double now() {
      timespec t{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
  };

  auto model = std::make_unique<Blob>();
  auto rc = std::make_unique<Blob>();
  auto io = std::make_unique<Blob>();
  Sink sink;
  sink.bytes.reserve(data.size());
  const auto t0 = Clock::now();
  init(model->bytes, order, memory);
  compressInit(rc->bytes, io->bytes, Write, &sink);
  for (const std::uint8_t b : data) encode(model->bytes, rc->bytes, b);
  flush(rc->bytes);
  const auto t1 = Clock::now();
  close(model->bytes);

  model = std::make_unique<Blob>();
  rc = std::make_unique<Blob>();
  io = std::make_unique<Blob>();
  Source source{&sink.bytes};
  std::vector<std::uint8_t> back;
  back.reserve(data.size());
  const auto t2 = Clock::now();
  init(model->bytes, order, memory);
  if (decompressInit(rc->bytes, io->bytes, Read, &source) == 0) {
    std::fprintf(stderr, "ppmd_peer_timer: decoder start failed\n");
    return 1;
  }
  for (std::size_t i = 0; i < data.size(); ++i) back.push_back(static_cast<std::uint8_t>(decode(model->bytes, rc->bytes)));
  const auto t3 = Clock::now();
  close(model->bytes);
  if (back != data) {
    std::fprintf(stderr, "ppmd_peer_timer: round trip failed\n");
    return 1;
  }
  std::printf("%.6f %.6f %zu\n", t1 - t0,
              t3 - t2, sink.bytes.size());
  return 0;
}
