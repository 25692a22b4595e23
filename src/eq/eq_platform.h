/*
 * eq_platform.h - which processor-specific kernels this build compiles.
 *
 * QV_HAVE_X86_KERNELS is 1 on x86-64 unless the build turns the kernels off
 * (CMake option QV_X86_KERNELS=OFF defines QV_NO_X86_KERNELS); it is 0
 * everywhere else. QV_HAVE_NEON_KERNEL is 1 on aarch64 unless the build turns
 * it off (QV_NEON_KERNEL=OFF defines QV_NO_NEON_KERNEL); it is 0 everywhere
 * else. Advanced SIMD is part of every aarch64 core, so the NEON kernel needs
 * no run-time check.
 *
 * QV_HAVE_KERNEL_ASM is 1 where the x86-64 kernels use their inline assembly
 * (the AVX2 two-channel ring's steady steps, eq_x86_ring.h, and the few
 * single instructions eq_vector.h states for GCC; Clang takes the generic
 * form of those) and 0 where they run the generic C++ of eq_cascade.h and
 * eq_vector.h in its place: everywhere but x86-64, and where the build turns
 * the assembly off (CMake option QV_KERNEL_ASM=OFF defines
 * QV_NO_KERNEL_ASM). Both give the same bits; test_eq_engine checks each
 * against the plain loop, and CI runs the equalizer's tests once with the
 * assembly off. Where both are 0 the equalizer runs its scalar
 * definition only. Only files that contain or dispatch to such kernels
 * include this header.
 */
#ifndef QV_EQ_PLATFORM_H
#define QV_EQ_PLATFORM_H

#if defined(__x86_64__) && !defined(QV_NO_X86_KERNELS)
#define QV_HAVE_X86_KERNELS 1
#else
#define QV_HAVE_X86_KERNELS 0
#endif

#if defined(__aarch64__) && !defined(QV_NO_NEON_KERNEL)
#define QV_HAVE_NEON_KERNEL 1
#else
#define QV_HAVE_NEON_KERNEL 0
#endif

#if QV_HAVE_X86_KERNELS && !defined(QV_NO_KERNEL_ASM)
#define QV_HAVE_KERNEL_ASM 1
#else
#define QV_HAVE_KERNEL_ASM 0
#endif

#endif // QV_EQ_PLATFORM_H
