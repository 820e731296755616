// KDBX load and save beside the vault's own format, for 10,000 and 100,000
// records, with the key derivation taken out of both: the KDBX file uses
// AES-KDF at one round, the vault's own file the key its store keeps after a
// first save. What remains is the records, the document, the ciphers and gzip.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <memory>
#include <string>

#include "foundation/Convert.h"
#include "foundation/MemoryStream.h"
#include "passstorage/Kdbx.h"
#include "passstorage/KLPassStorage.h"

namespace {

using kl::String;
using kl::TKLPassStorage;

constexpr int kGroups = 20;
const String kPassword = u"correct horse battery staple";

std::unique_ptr<TKLPassStorage> MakeVault(std::int64_t Count, kl::TKLPassFileFormat Format) {
  auto store = std::make_unique<TKLPassStorage>();
  if (Format == kl::pfKdbx) {
    kl::TKLKdbxSettings cheap;
    cheap.Kdf = kl::kkAesKdf;
    cheap.Iterations = 1;
    store->SetKdbxSettings(cheap);
  }
  store->SetSaveFormat(Format);
  for (std::int64_t i = 0; i < Count; ++i) {
    const String n = kl::IntToStr(i);
    store->Add(u"Site " + n, u"user" + n + u"@example.com", u"pw-" + n + u"-Xq7!zR2#",
               u"https://site" + n + u".example.com/login", u"security questions in the other vault",
               u"Group " + kl::IntToStr(i % kGroups));
  }
  return store;
}

void SetCounters(benchmark::State& State) {
  State.counters["records/s"] =
      benchmark::Counter(static_cast<double>(State.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

// A save after a first one: for the vault's format the key is kept from then
// on; a KDBX store that opened no file makes its document afresh each save,
// every record a new entry.
template <kl::TKLPassFileFormat Format>
void BM_Save(benchmark::State& State) {
  auto store = MakeVault(State.range(0), Format);
  kl::TMemoryStream first;
  store->SaveToStream(first, kPassword);
  for (auto _ : State) {
    kl::TMemoryStream strm;
    store->SaveToStream(strm, kPassword);
    benchmark::DoNotOptimize(strm.GetSize());
  }
  SetCounters(State);
}

// A KDBX file opened and saved again: the store keeps the document it read
// and puts the records back into it.
void BM_SaveKdbxLoaded(benchmark::State& State) {
  kl::TMemoryStream saved;
  MakeVault(State.range(0), kl::pfKdbx)->SaveToStream(saved, kPassword);
  saved.SetPosition(0);
  TKLPassStorage store;
  store.LoadFromStream(saved, kPassword);
  for (auto _ : State) {
    kl::TMemoryStream strm;
    store.SaveToStream(strm, kPassword);
    benchmark::DoNotOptimize(strm.GetSize());
  }
  for (std::int32_t i = 0; i < store.GetCount(); ++i) delete store.GetRecord(i);
  store.Clear();
  SetCounters(State);
}

// Loads into the store that saved the file (its kept key opens the vault's
// format); the records a load adds are destroyed while the clock is paused.
template <kl::TKLPassFileFormat Format>
void BM_Load(benchmark::State& State) {
  auto store = MakeVault(State.range(0), Format);
  kl::TMemoryStream saved;
  store->SaveToStream(saved, kPassword);
  const std::int32_t held = Format == kl::pfKdbx ? 0 : store->GetCount();
  if (Format == kl::pfKdbx) {
    for (std::int32_t i = 0; i < store->GetCount(); ++i) delete store->GetRecord(i);
    store->Clear();
  }
  for (auto _ : State) {
    saved.SetPosition(0);
    store->LoadFromStream(saved, kPassword);
    benchmark::DoNotOptimize(store->GetCount());
    State.PauseTiming();
    while (store->GetCount() > held) {
      std::unique_ptr<kl::TKLPassRecord> rec(store->GetRecord(store->GetCount() - 1));
      store->Delete(store->GetCount() - 1);
    }
    State.ResumeTiming();
  }
  SetCounters(State);
}

// What every KDBX save of these records does and the vault's own format does
// not, each alone: writing the document's XML (from the entries' folds, as a
// save of a loaded file does, but without masking the protected values) and
// gzip at the save's level over that XML, handed over in the save's pieces.
// Together they are a floor under any KDBX save of the document.
kl::detail::TKdbxDocument DocumentOf(std::int64_t Count) {
  kl::TMemoryStream saved;
  MakeVault(Count, kl::pfKdbx)->SaveToStream(saved, kPassword);
  saved.SetPosition(0);
  kl::detail::TKdbxCompositeKey key;
  key.AddPassword(kPassword);
  return kl::detail::ReadKdbx(saved, key, kl::KLKdbxDefaultCostLimit, true);
}

void Unmasked(void*, std::uint8_t*, std::size_t) {}

void BM_KdbxXmlAlone(benchmark::State& State) {
  const kl::detail::TKdbxDocument doc = DocumentOf(State.range(0));
  for (auto _ : State) {
    std::size_t bytes = 0;
    kl::detail::WriteKdbxXml(
        doc.Root, Unmasked, nullptr,
        [](void* C, const char*, std::size_t Size) { *static_cast<std::size_t*>(C) += Size; }, &bytes);
    benchmark::DoNotOptimize(bytes);
  }
  SetCounters(State);
}

void BM_KdbxGzipAlone(benchmark::State& State) {
  std::string xml;
  kl::detail::WriteKdbxXml(
      DocumentOf(State.range(0)).Root, Unmasked, nullptr,
      [](void* C, const char* Data, std::size_t Size) { static_cast<std::string*>(C)->append(Data, Size); }, &xml);
  constexpr std::size_t kPiece = 1 << 20;
  std::string out(kPiece, '\0');
  for (auto _ : State) {
    z_stream zip{};
    if (deflateInit2(&zip, kl::detail::KdbxGzipLevel, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      State.SkipWithError("deflateInit2");
      break;
    }
    std::size_t packed = 0;
    for (std::size_t at = 0; at < xml.size(); at += kPiece) {
      zip.next_in = reinterpret_cast<Bytef*>(xml.data() + at);
      zip.avail_in = static_cast<uInt>(std::min(kPiece, xml.size() - at));
      const int flush = at + kPiece >= xml.size() ? Z_FINISH : Z_NO_FLUSH;
      do {
        zip.next_out = reinterpret_cast<Bytef*>(out.data());
        zip.avail_out = static_cast<uInt>(out.size());
        deflate(&zip, flush);
        packed += out.size() - zip.avail_out;
      } while (zip.avail_in != 0 || (flush == Z_FINISH && zip.avail_out == 0));
    }
    deflateEnd(&zip);
    benchmark::DoNotOptimize(packed);
  }
  State.counters["MB"] = static_cast<double>(xml.size()) / 1e6;
  SetCounters(State);
}

void Sizes(benchmark::internal::Benchmark* B) {
  B->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_Save<kl::pfKdbx>)->Name("BM_SaveKdbx")->Apply(Sizes);
BENCHMARK(BM_SaveKdbxLoaded)->Apply(Sizes);
BENCHMARK(BM_Save<kl::pfVault>)->Name("BM_SaveVault")->Apply(Sizes);
BENCHMARK(BM_Load<kl::pfKdbx>)->Name("BM_LoadKdbx")->Apply(Sizes);
BENCHMARK(BM_Load<kl::pfVault>)->Name("BM_LoadVault")->Apply(Sizes);
BENCHMARK(BM_KdbxXmlAlone)->Apply(Sizes);
BENCHMARK(BM_KdbxGzipAlone)->Apply(Sizes);

BENCHMARK_MAIN();
