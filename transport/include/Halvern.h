/* Halvern: HID transport of the first frame line.
 *
 * Finds the frames among the HID devices, keeps at most one of them open per
 * process and runs framed command transactions with it. Results: 0 success,
 * negative failure, 258 when another process kept the command lock for
 * 5000 ms, 259 when the calling thread gave its wait for the lock up
 * (platform::hid::LockWaitGiveUp): nothing was sent. Every other failed command leaves the frame closed; the next command
 * opens frame 0 again.
 */
#ifndef HALVERN_H
#define HALVERN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every export returns a status that a caller may not drop: a failed
 * transaction taken as done is a frame left as it was. */
/* C++ gets the standard attribute: GCC's warn_unused_result ignores a cast
 * to void and is checked only past the front end, where a syntax-only
 * compile never looks; nodiscard is honoured by both compilers alike. */
#if defined(__cplusplus)
#define HALVERN_RESULT [[nodiscard]]
#elif defined(__GNUC__) || defined(__clang__)
#define HALVERN_RESULT __attribute__((warn_unused_result))
#else
#define HALVERN_RESULT
#endif

#if defined(HALVERN_BUILD)
#define HALVERN_API HALVERN_RESULT __attribute__((visibility("default")))
#else
#define HALVERN_API HALVERN_RESULT
#endif

/* Room the answer buffer of VZ_Dev_Command must have: the longest message. */
#define HALVERN_MAX_MESSAGE 2048

/* Opens admitted frame `index` (0, 1, ... in walk order). 0 when a frame is
 * open (also when another one was open already: close first to switch),
 * -1 when there is no such frame. */
HALVERN_API int VZ_Dev_Open(int index);

/* Closes the open frame. Always 0. */
HALVERN_API int VZ_Dev_Close(void);

/* Closes the open frame but keeps it as the choice (it restarts, say): the
 * next command or open takes that frame again when it is back, or gives -1,
 * as after a failure. Always 0. */
HALVERN_API int VZ_Dev_Release(void);

/* Runs one command transaction with the open frame (frame 0 is opened when
 * none is). `data` holds the request of *len bytes and receives the answer,
 * *len its length. `data` must have room for HALVERN_MAX_MESSAGE bytes: an
 * answer that would not fit fails with -212 and nothing is written past it.
 * Command 0 with both pointers null gives the frame's device-type code.
 * A command that meets the frame's removal before any of it was sent goes,
 * once, to the same frame when it is back already.
 * Results: 0, -1 no frame, -2 report I/O, -99 lock file, -212 bad answer
 * header, -213 answer checksum, -228 request over 2048 bytes, 258 lock busy,
 * 259 lock wait given up (the frame stays open for both). */
HALVERN_API int VZ_Dev_Command(uint8_t command, uint8_t* data, int* len);

/* ids[0] and ids[1]: vendor and product id of the frame opened last. 0. */
HALVERN_API int VZ_Dev_GetInfo(uint16_t ids[2]);

/* Input-report reader. `report` points to one input report of `length`
 * bytes (byte 0 the report id); it is valid only during the call, so the
 * callback copies what it keeps. The callback runs on the reader thread. */
typedef void (*VZ_ReportCallback)(void* user, const uint8_t* report, int length);

/* Stops a running reader, then starts one that calls `callback(user, ...)`
 * for every input report of the open frame; a null callback only stops.
 * 0, or -3 when the reader did not stop or start within 10 s. (Where a
 * Windows interface takes a window handle and a message, this one takes a
 * callback and a user value.) */
HALVERN_API int VZ_Register(VZ_ReportCallback callback, void* user);

/* Writes one raw 64-byte output report to the open frame (byte 0 becomes
 * its output report id). 0, or -2 when no frame is open or the write failed. */
HALVERN_API int VZ_Direct_Write(const uint8_t report[64]);

/* Lists the admitted frames: list[0..*count-1] = 0, 1, ...; at most 50.
 * Frame 0 stays open. 0, or -1 when there is none. */
HALVERN_API int VZ_Dev_Scan(uint8_t* list, uint8_t* count);

/* *isNew = 1 for a new-generation frame, 0 for an old one; 0, or -1 when
 * no frame is open. */
HALVERN_API int VZ_Dev_isNewVersion(uint8_t* isNew);

#ifdef __cplusplus
}
#endif

#endif
