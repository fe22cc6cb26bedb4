#include <jemalloc/jemalloc.h>

// jemalloc reads these at its start, before main, so they hold for every role of the executable; they
// are chosen for the service, which idles most of the day between bursts of hundreds of clients, and
// the other roles allocate too little for them to matter. No thread caches: each thread's cache keeps
// freed blocks of every size for good once that thread idles, and the blocks that live on after a
// burst then hold whole pages of the cached ones. One arena: the few threads rarely meet on its locks.
// Freed pages go back after a second, not ten, and at once (no lazy "muzzy" stage, which the kernel
// would still count as ours); return_free_memory takes back the rest once the service is idle.
// (The header declares the name with C linkage, which this definition keeps.)
const char* malloc_conf = "narenas:1,tcache:false,dirty_decay_ms:1000,muzzy_decay_ms:0";
