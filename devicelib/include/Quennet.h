/* Quennet: device command library of the first frame line.
 *
 * One function per device operation. Every record passes in a buffer the
 * caller owns; the library copies requests out and answers in, and never
 * writes past the sizes given below, whatever the frame sends.
 * Results: 0 success, a negative status on failure (VZ_E_*), 258 when the
 * cross-process lock was not obtained, 259 when the calling thread gave its
 * wait for it up (both send nothing and keep the frame open). Any other failure of a device command
 * leaves the frame closed; the next call opens frame 0 again.
 * Plain C; safe to include from C and C++. */
#ifndef QUENNET_H
#define QUENNET_H

#include <stdint.h>

/* Every export returns a status: a caller that drops it takes a refused
 * or failed command as done, so the compiler refuses that. */
/* C++ gets the standard attribute: GCC's warn_unused_result ignores a cast
 * to void and is checked only past the front end, where a syntax-only
 * compile never looks; nodiscard is honoured by both compilers alike. */
#if defined(__cplusplus)
#define QUENNET_RESULT [[nodiscard]]
#elif defined(__GNUC__) || defined(__clang__)
#define QUENNET_RESULT __attribute__((warn_unused_result))
#else
#define QUENNET_RESULT
#endif

#if defined(QUENNET_BUILD)
#define QUENNET_API QUENNET_RESULT __attribute__((visibility("default")))
#else
#define QUENNET_API QUENNET_RESULT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ---------------------------------------------------- */
#define VZ_OK 0
#define VZ_E_NO_DEVICE (-1)          /* no frame open and none to open */
#define VZ_E_REPORT_IO (-2)          /* report input or output failed */
#define VZ_E_READER (-3)             /* input-report reader did not stop/start */
#define VZ_E_INVALID_ARGUMENT (-4)   /* a record handed in is inconsistent; nothing sent */
#define VZ_E_LOCK_OBJECT (-99)
#define VZ_E_IAP_ENTER (-100)        /* firmware: entering upgrade mode failed */
#define VZ_E_IAP_CHUNK (-101)        /* firmware: a chunk that was not the last failed */
#define VZ_E_IAP_LAST_CHUNK (-102)   /* firmware: the last chunk failed */
#define VZ_E_IAP_READ_INFO (-106)    /* firmware: reading the information block failed */
#define VZ_E_IAP_WRITE_INFO (-107)   /* firmware: writing the information block failed */
#define VZ_E_IAP_FINISH (-109)       /* firmware: the finish command failed */
#define VZ_E_IAP_HEADER (-180)       /* firmware: header not validated (word 124 != 0x55AA) */
#define VZ_E_IAP_COUNT (-210)        /* firmware: acknowledged byte count differs */
#define VZ_E_IAP_SUM (-211)          /* firmware: acknowledged byte sum differs */
#define VZ_E_ANSWER_HEADER (-212)
#define VZ_E_ANSWER_CHECKSUM (-213)
#define VZ_E_CAL_UNREADABLE (-214)   /* calibration: the store answers a head it cannot hold (count above 128, words that contradict) */
#define VZ_E_REQUEST_TOO_LONG (-228)
#define VZ_E_CAL_OVERFLOW_X (-320)   /* calibration: C does not fit, or K = 0 */
#define VZ_E_CAL_OVERFLOW_Y (-321)   /* calibration: F does not fit */
#define VZ_E_NO_DEVICE_ID (-981)
#define VZ_LOCK_TIMEOUT 258
#define VZ_LOCK_GIVEN_UP 259

/* ---- Record sizes (bytes) -------------------------------------------- */
#define VZ_TRANSFER_MAX 2048          /* longest request or answer */
#define VZ_INFO_BLOCK_SIZE 128        /* DeviceInfoBlock */
#define VZ_FIRMWARE_HEADER_SIZE 128   /* FirmwareHeader */
#define VZ_FIRMWARE_HEADER_VALID 0x55AA /* 32-bit word at header byte 124 */
#define VZ_IAP_CHUNK 400              /* firmware bytes per acknowledged chunk */
#define VZ_IAP_DONE 1000              /* progress word after a successful upgrade */
#define VZ_CONTROL_PARAM_BUFFER 768   /* buffer for ControlParamBlock */
#define VZ_PAIR_PARAM_SIZE 128        /* PairParamBlock, at byte 20 of ControlParamBlock */
#define VZ_PAIR_PARAM_OFFSET 20
#define VZ_OLD_CONTROL_PARAM_SIZE 324 /* OldControlParamBlock */
#define VZ_OLD_PAIR_PARAM_SIZE 200    /* OldPairParamBlock, at byte 15 of OldControlParamBlock */
#define VZ_OLD_PAIR_PARAM_OFFSET 15
#define VZ_SCREEN_PARAM_BUFFER 416    /* buffer for ScreenParamBlock */
#define VZ_STORE_SIZE 512             /* StoreBlock */
#define VZ_HOTKEY_BAR_SIZE 170        /* HotKeyBar */
#define VZ_HOTKEY_ENTRY_SIZE 5        /* HotKeyEntry */
#define VZ_HOTKEY_BARS 4
#define VZ_EXTCMD_SIZE 296            /* ExtCmdRecord slot */
#define VZ_EXTCMD_SLOTS 64            /* slots VZ_GetExtCmd fills at most */
#define VZ_TOUCH_REPORT_BUFFER 64     /* buffer for TouchReport and touch point data */
#define VZ_TOUCH_REPORT_SIZE 5        /* status, x, y */
#define VZ_TRIANGLE_CAL_SIZE 52       /* TriangleCalRecord */
#define VZ_OLD_CAL_RECORDS_MAX 128
#define VZ_OLD_CAL_SET_MAX (1 + VZ_TRIANGLE_CAL_SIZE * VZ_OLD_CAL_RECORDS_MAX) /* 6657 */
#define VZ_CAL_MATRIX_SIZE 36         /* CalibrationMatrix */
#define VZ_CAL_MATRICES_MAX 128
#define VZ_CAL_SET_HEAD 8             /* size word, count word */
#define VZ_CAL_SET_MAX (VZ_CAL_SET_HEAD + VZ_CAL_MATRIX_SIZE * VZ_CAL_MATRICES_MAX) /* 4616 */
#define VZ_VERSION_TEXT_MAX 32        /* room for the version texts, closing zero included */
#define VZ_DEVICE_LIST_MAX 50

/* ---- Device list and identity ---------------------------------------- */
QUENNET_API int VZ_Open(int index);
QUENNET_API int VZ_Close(void);
/* Closes the frame but keeps it as the choice (it restarts): later calls
 * reach that frame again when it is back, or fail with VZ_E_NO_DEVICE; no
 * other frame. Always 0. */
QUENNET_API int VZ_Release(void);
/* Device-type code 0..255 of the open frame, -1 when none can be opened. */
QUENNET_API int VZ_GetDevType(void);
/* list: room for VZ_DEVICE_LIST_MAX entries. */
QUENNET_API int VZ_GetDevSubscriptList(uint8_t* list, uint8_t* count);
QUENNET_API int VZ_GetDevID(uint16_t* vid, uint16_t* pid);
/* *isNew = 1 new generation, 0 old; -1 when no frame is open. */
QUENNET_API int VZ_IsNewVersion(uint8_t* isNew);

/* ---- Information block and versions ---------------------------------- */
/* out: VZ_INFO_BLOCK_SIZE bytes, always written in full on success. */
QUENNET_API int VZ_GetInform(uint8_t* out);
/* "XQ-IR%02dPXE%02d_JY_V%01d.%02d"; out: VZ_VERSION_TEXT_MAX units. */
QUENNET_API int VZ_GetHardwareStrVersion(uint16_t* out);
QUENNET_API int VZ_GetHardwareAsciiVersion(char* out);

/* ---- Generation-neutral data ----------------------------------------- */
/* io: VZ_TRANSFER_MAX bytes; io[0] == 2 sends io[1] after the selector. */
QUENNET_API int VZ_GetPair(uint8_t* io, int* len, uint8_t selector);
/* out: VZ_TRANSFER_MAX bytes. */
QUENNET_API int VZ_GetArea(uint8_t index, uint8_t* out, int* len);
/* out: VZ_STORE_SIZE bytes. */
QUENNET_API int VZ_GetStore(uint8_t* out, int* len);
QUENNET_API int VZ_SetStore(const uint8_t* block);
QUENNET_API int VZ_Fct_SetHotKeyBar(const uint8_t* bar, int index);
/* bar: VZ_HOTKEY_BAR_SIZE bytes, always written in full on success. */
QUENNET_API int VZ_Fct_GetHotKeyBar(uint8_t* bar, int index);
/* out: VZ_TRANSFER_MAX bytes; *len = 0 after a failure. */
QUENNET_API int VZ_Fct_GetDebugInfo(uint8_t* out, int* len);
QUENNET_API int VZ_Fct_GetPointForTrace(uint8_t* out, int* len);
/* out: VZ_EXTCMD_SLOTS slots of VZ_EXTCMD_SIZE; *count is at most VZ_EXTCMD_SLOTS. */
QUENNET_API int VZ_GetExtCmd(uint8_t* out, unsigned* count);
/* io: VZ_TRANSFER_MAX bytes; io[0] is the request byte. */
QUENNET_API int VZ_GetAlg(uint8_t* io, int* len);
/* out: VZ_TOUCH_REPORT_BUFFER bytes; a one-byte answer gives *len = -1. */
QUENNET_API int VZ_GetTouchPoint(uint8_t* out, int* len);
/* sample and target: three points each, x0, y0, x1, y1, x2, y2. */
QUENNET_API int User_TransferCal_Four(const int32_t* sample, const int32_t* target);

/* ---- Firmware upgrade ------------------------------------------------- */
QUENNET_API int VZ_Iap(const uint8_t* image, unsigned size, const uint8_t* header);
/* -1 before any upgrade, 0..999 running, 1000 done, the failure otherwise. */
QUENNET_API int VZ_GetIapSta(void);

/* ---- New generation --------------------------------------------------- */
/* out: VZ_TOUCH_REPORT_BUFFER bytes. a: hold time in ms, b: 1 report a contact, 0 keep-alive. */
QUENNET_API int VZ_GetTouchReport(uint8_t* out, int a, int b);
/* set: a CalibrationSet whose first word equals size; (NULL, 0) clears. */
QUENNET_API int VZ_SetTouchCalibrate(const uint8_t* set, unsigned size);
/* out: VZ_CAL_SET_MAX bytes. */
QUENNET_API int VZ_Fct_GetCalibrateParam(uint8_t* out, int* len);
/* VZ_CONTROL_PARAM_BUFFER bytes each. */
QUENNET_API int VZ_GetControlParam(uint8_t* out);
QUENNET_API int VZ_SetControlParam(const uint8_t* block);
/* out: VZ_SCREEN_PARAM_BUFFER bytes. */
QUENNET_API int VZ_GetScreenParam(uint8_t* out);

/* ---- Old generation --------------------------------------------------- */
/* out: VZ_TOUCH_REPORT_BUFFER bytes. */
QUENNET_API int VZ_OLD_GetTouchReport(uint8_t* out);
/* records: size bytes of whole TriangleCalRecords (at most 128); (NULL, 0) clears. */
QUENNET_API int VZ_OLD_SetTouchCalibrate(const uint8_t* records, unsigned size);
/* out: VZ_SCREEN_PARAM_BUFFER bytes. */
QUENNET_API int VZ_OLD_GetScreenParam(uint8_t* out);
/* VZ_OLD_CONTROL_PARAM_SIZE bytes each. */
QUENNET_API int VZ_OLD_GetControlParam(uint8_t* out);
QUENNET_API int VZ_OLD_SetControlParam(const uint8_t* block);
/* out: VZ_OLD_CAL_SET_MAX bytes: count byte, then 52-byte records. */
QUENNET_API int VZ_OLD_Fct_GetCalibrateParam(uint8_t* out, int* len);

#ifdef __cplusplus
}
#endif

#endif /* QUENNET_H */
