// The BLAS threads the program grants, seen by OpenBLAS before it starts any.
//
// OpenBLAS (its pthread build) starts its worker threads in its start-up
// code: as many as OPENBLAS_NUM_THREADS or OMP_NUM_THREADS name, else one per
// core, each of which asks for its own work buffer at once. The program
// grants one thread unless the environment grants more (factor/kelmu_dense),
// so the others would only sit idle; under an address-space limit a worker
// that cannot get its buffer asks again forever, and the end of the process
// waits for it. Where the library is linked into the program, this runs
// before the library's start-up code (a constructor of high priority runs
// before those of default priority) and names the one thread granted when
// the environment names none, so that the library starts no worker.
#include <cstdlib>

#ifdef MV_OPENBLAS_LINKED_IN
namespace {

__attribute__((constructor(101))) void grant_one_blas_thread_by_default() {
  if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr && std::getenv("OMP_NUM_THREADS") == nullptr)
    ::setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

}  // namespace
#endif
