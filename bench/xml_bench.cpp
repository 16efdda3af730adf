// Parses hostile document shapes with Tavi::CXMLEngineLibXML2: many empty elements, many
// attributes on one element, one large text node. Reports the time and whether the document was
// refused (459). Run one shape at a time to see its peak memory:
//
//   /usr/bin/time -v build/bin/bench_xml --benchmark_filter='EmptyElements/40'
#include "core/base/tavi_exception.h"
#include "core/xml/tavi_XMLEngineLibXML2.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr size_t kMiB = 1024 * 1024;

void Run(benchmark::State& state, const std::string& text)
{
    int refused = 0;
    for (auto _ : state) {
        Tavi::CXMLEngineLibXML2 engine;
        try {
            engine.Parse(text);
        } catch (const Tavi::CException&) {
            refused = 1;
        }
        benchmark::DoNotOptimize(engine.GetChildCount());
    }
    state.counters["refused"] = refused;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// <r> followed by <a/> up to the given size in MiB.
void EmptyElements(benchmark::State& state)
{
    std::string text = "<r>";
    const size_t count = static_cast<size_t>(state.range(0)) * kMiB / 4;
    text.reserve(count * 4 + 8);
    for (size_t i = 0; i < count; ++i)
        text += "<a/>";
    text += "</r>";
    Run(state, text);
}

// One element with the given number of attributes.
void ManyAttributes(benchmark::State& state)
{
    std::string text = "<r";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += " a" + std::to_string(i) + "=\"v\"";
    text += "/>";
    Run(state, text);
}

// One text node of the given size in MiB.
void LargeText(benchmark::State& state)
{
    std::string text = "<r>";
    text.append(static_cast<size_t>(state.range(0)) * kMiB, 'x');
    text += "</r>";
    Run(state, text);
}

} // namespace

BENCHMARK(EmptyElements)->Arg(1)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyAttributes)->Arg(1000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LargeText)->Arg(1)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
