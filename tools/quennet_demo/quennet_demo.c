/* quennet_demo: a short tour of the device command library.
 *
 * Lists the attached frames (or the emulated ones named by
 * TOUCHFRAME_EMULATE), and for each one shows its type, generation and
 * information block, reads its control parameters, changes one and reads it
 * back, and on emulated frames runs a firmware upgrade to the end.
 * Exit status 0 when every step on every frame succeeded. */
#include "process/StandardDescriptors.h"
#include "Quennet.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Reads a little-endian word whatever the host's byte order: E8 07 00 00 gives 2024. The casts
   come before the shifts because a plain byte becomes a signed int, and shifting it by 24 could
   run into the sign bit. */
static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The inverse of get32, used to lay out the firmware header. */
static void put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static void sleep_us(long us)
{
    /* nanosleep wants the nanosecond part below one second, hence the split: 1500000 us becomes 1
       s and 500000000 ns. */
    struct timespec ts = {us / 1000000L, (us % 1000000L) * 1000L};
    nanosleep(&ts, NULL);
}

/* Returns 1 so that a caller can print and return, or print and add to its fault count, in one
   statement. */
static int failed(const char* what, int rc)
{
    printf("  %s failed: error code %d\n", what, rc);
    return 1;
}

/* Mode 1 is WinInk on a new frame and mouse on an old one, so a mode number means nothing without
   the generation. The range check keeps the index inside the three-entry tables. */
static const char* work_mode_name(int is_new, int mode)
{
    /* The two generations number their work modes differently. */
    static const char* new_modes[] = {"multi-touch", "WinInk", "mouse"};
    static const char* old_modes[] = {"multi-touch", "mouse", "single-touch Mac"};
    if (mode < 0 || mode > 2)
        return "unknown";
    return is_new ? new_modes[mode] : old_modes[mode];
}

/* Needs an open frame. Returns 0 or 1, and the caller uses info only after a 0, since an early
   return can leave it unfilled. */
static int show_identity(int index, int* is_new_out, uint8_t info[VZ_INFO_BLOCK_SIZE])
{
    uint8_t is_new = 0;
    uint16_t vid = 0, pid = 0;
    char version[VZ_VERSION_TEXT_MAX];
    int type, rc;

    /* A negative value is an error code; anything else is the type itself. */
    type = VZ_GetDevType();
    if (type < 0)
        return failed("reading the device type", type);
    if ((rc = VZ_IsNewVersion(&is_new)) != 0)
        return failed("reading the generation", rc);
    *is_new_out = is_new;
    printf("Frame %d: type %d, %s generation", index, type, is_new ? "new" : "old");
    /* The USB ids are optional: if they cannot be read, the line is printed without them and no
       fault is counted. */
    if (VZ_GetDevID(&vid, &pid) == 0)
        printf(", USB %04X:%04X", vid, pid);
    printf("\n");

    if ((rc = VZ_GetInform(info)) != 0)
        return failed("reading the information block", rc);
    if ((rc = VZ_GetHardwareAsciiVersion(version)) != 0)
        return failed("reading the version text", rc);
    printf("  firmware %s (version number %u, model id %u)\n", version, get32(info), get32(info + 4));
    /* The word at offset 8 is the year of the last upgrade. A value outside 2000 to 10000, such as
       0, is taken to mean that no date was stored. */
    if (get32(info + 8) >= 2000 && get32(info + 8) <= 10000)
        printf("  last upgrade %04u-%02u-%02u %02u:%02u, firmware file %u bytes\n", get32(info + 8), get32(info + 12),
               get32(info + 16), get32(info + 20), get32(info + 24), get32(info + 28));
    else
        printf("  no upgrade recorded\n");
    /* Only the last digit of the first word is printed, and the other four are padded to two
       digits. The words 2026, 3, 7, 1, 25 come out as 603070125. */
    printf("  serial number %u%02u%02u%02u%02u\n", get32(info + 32) % 10, get32(info + 36), get32(info + 40),
           get32(info + 44), get32(info + 48));
    return 0;
}

/* Reads the control block of the frame's generation, changes the right-click
 * hold time, reads it back and puts the old value back. */
static int exercise_control(int is_new)
{
    uint8_t block[VZ_CONTROL_PARAM_BUFFER];
    /* The same settings sit at different offsets in the two generations' blocks, so everything
       below goes through these variables. Using the offsets of the wrong generation would change
       some other setting. */
    const int off_touch = is_new ? 148 : 0, off_hold = is_new ? 150 : 2, off_mode = is_new ? 151 : 3;
    const int off_axis = is_new ? 153 : 4, off_pair = is_new ? VZ_PAIR_PARAM_OFFSET : VZ_OLD_PAIR_PARAM_OFFSET;
    uint8_t before, wanted;
    int rc;

    memset(block, 0, sizeof block);
    rc = is_new ? VZ_GetControlParam(block) : VZ_OLD_GetControlParam(block);
    if (rc != 0)
        return failed("reading the control parameters", rc);
    printf("  control parameters: touch output %s, work mode %d (%s), axis bits %d, right-click hold %d s\n",
           block[off_touch] == 1 ? "off" : "on", block[off_mode], work_mode_name(is_new, block[off_mode]),
           block[off_axis], block[off_hold]);
    /* The fields inside the pair block lie one byte later on new frames: 4, 6 and 7 instead of 3,
       5 and 6. */
    printf("  pair block: marker 0x%02X, %d x %d boards, %d touch points\n", block[off_pair],
           block[off_pair + (is_new ? 6 : 5)], block[off_pair + (is_new ? 7 : 6)], block[off_pair + (is_new ? 4 : 3)]);

    before = block[off_hold];
    /* Picks a value that is sure to differ from the current one: 3 becomes 4, anything else
       becomes 3. Writing the same value back would prove nothing. */
    wanted = (uint8_t)(before == 3 ? 4 : 3);
    /* The library writes whole blocks, so the one byte is changed in the block just read and the
       other settings go back as they were. */
    block[off_hold] = wanted;
    rc = is_new ? VZ_SetControlParam(block) : VZ_OLD_SetControlParam(block);
    if (rc != 0)
        return failed("writing the control parameters", rc);
    /* Cleared so that the value written above cannot be mistaken for one read back. */
    memset(block, 0, sizeof block);
    rc = is_new ? VZ_GetControlParam(block) : VZ_OLD_GetControlParam(block);
    if (rc != 0)
        return failed("reading the control parameters back", rc);
    printf("  wrote right-click hold %d s, read back %d s\n", wanted, block[off_hold]);
    if (block[off_hold] != wanted) {
        printf("  the frame did not keep the new value\n");
        return 1;
    }
    /* The block now holds what the frame returned, so again just the hold byte changes. */
    block[off_hold] = before;
    rc = is_new ? VZ_SetControlParam(block) : VZ_OLD_SetControlParam(block);
    if (rc != 0)
        return failed("restoring the control parameters", rc);
    printf("  restored right-click hold %d s\n", before);
    return 0;
}

/* Shared by the main thread and the upgrade thread. The image and header are borrowed and must
   stay valid until the thread is joined. finished is atomic because the main thread polls it while
   the upgrade runs; result is read only after the join. */
struct upgrade {
    const uint8_t* image;
    unsigned size;
    const uint8_t* header;
    int result;
    atomic_int finished;
};

static void* run_upgrade(void* arg)
{
    struct upgrade* u = arg;
    u->result = VZ_Iap(u->image, u->size, u->header);
    /* Set last, once result is in place, and on failure too, or the polling loop would never end. */
    atomic_store(&u->finished, 1);
    return NULL;
}

/* A small firmware image with a header the library accepts: identity and
 * date of the new firmware, the file size, the image's byte sum and the
 * mark that the header was checked. */
static void make_firmware(uint8_t* image, unsigned size, uint8_t header[VZ_FIRMWARE_HEADER_SIZE], uint32_t version,
                          uint32_t model)
{
    const uint32_t date[5] = {2026, 12, 14, 9, 30};
    uint32_t sum = 0;
    unsigned i;
    for (i = 0; i < size; ++i) {
        /* A repeatable pattern instead of real code. The product alone repeats every 256 bytes;
           mixing in i >> 7 makes later stretches differ, so swapped chunks would not look alike. */
        image[i] = (uint8_t)((i * 131u + 17u) ^ (i >> 7));
        /* The sum cannot overflow for the demo's image: 64000 bytes of at most 255 stay near 16
           million. */
        sum += image[i];
    }
    memset(header, 0, VZ_FIRMWARE_HEADER_SIZE);
    put32(header + 0, version);
    put32(header + 4, model);
    /* The five date words land at offsets 8 to 24, the places where show_identity reads the last
       upgrade from the information block. */
    for (i = 0; i < 5; ++i)
        put32(header + 8 + 4 * i, date[i]);
    /* For the 64000-byte image this stores 65028. */
    put32(header + 28, size + 1028); /* seed, prefix and header around the image */
    put32(header + 32, 0x50ABCDEF);
    put32(header + 36, sum);
    put32(header + 124, VZ_FIRMWARE_HEADER_VALID);
}

static int exercise_upgrade(const uint8_t info[VZ_INFO_BLOCK_SIZE])
{
    enum { kImageSize = 64000 };
    /* Static, which keeps 64000 bytes off the stack. */
    static uint8_t image[kImageSize];
    uint8_t header[VZ_FIRMWARE_HEADER_SIZE];
    uint8_t after[VZ_INFO_BLOCK_SIZE];
    char version[VZ_VERSION_TEXT_MAX];
    struct upgrade u;
    pthread_t thread;
    int progress, shown = -1, rc;

    /* The version is one above the frame's own and the model is the same, so a finished upgrade
       can be told from the old state. */
    make_firmware(image, kImageSize, header, get32(info) + 1, get32(info + 4));
    printf("  firmware upgrade: %u bytes in %u chunks of %d\n", (unsigned)kImageSize,
           (unsigned)((kImageSize + VZ_IAP_CHUNK - 1) / VZ_IAP_CHUNK), VZ_IAP_CHUNK);
    u.image = image;
    u.size = kImageSize;
    u.header = header;
    u.result = 1;
    atomic_init(&u.finished, 0);
    /* If no thread was started there is nothing to join, so returning here is complete. */
    if (pthread_create(&thread, NULL, run_upgrade, &u) != 0)
        return failed("starting the upgrade", -1);
    /* Follow the progress word as the upgrade dialog does, noting it at
     * each quarter it enters. */
    printf("    progress");
    /* VZ_Iap blocks in the other thread while this one reads the progress word every 100
       microseconds or so. */
    while (!atomic_load(&u.finished)) {
        sleep_us(100);
        progress = VZ_GetIapSta();
        /* Prints the first reading and then one whenever the quotient by 250 changes: 249 gives 0
           and 250 gives 1. A fast upgrade can pass a quarter between two readings, and that
           quarter is not shown. */
        if (progress >= 0 && progress < VZ_IAP_DONE && (shown < 0 || progress / 250 != shown / 250)) {
            printf(" %d ...", progress);
            shown = progress;
        }
    }
    /* Must come before u.result is read and before u, which lives on this stack, goes away. */
    pthread_join(thread, NULL);
    printf(" %d\n", VZ_GetIapSta());
    if (u.result != 0)
        return failed("the firmware upgrade", u.result);

    if ((rc = VZ_GetInform(after)) != 0)
        return failed("reading the information block after the upgrade", rc);
    /* The first 32 bytes, which hold version, model, date and file size, must now equal the new
       header. The rest, with the serial number from offset 32, must be what it was before the
       upgrade. */
    if (memcmp(after, header, 32) != 0 || memcmp(after + 32, info + 32, VZ_INFO_BLOCK_SIZE - 32) != 0) {
        printf("  the information block does not show the new firmware\n");
        return 1;
    }
    if ((rc = VZ_GetHardwareAsciiVersion(version)) != 0)
        return failed("reading the version text", rc);
    printf("  upgrade done: firmware now %s, upgraded %04u-%02u-%02u %02u:%02u\n", version, get32(after + 8),
           get32(after + 12), get32(after + 16), get32(after + 20), get32(after + 24));
    return 0;
}

int main(void)
{
    TfKeepStandardDescriptors();
    uint8_t list[VZ_DEVICE_LIST_MAX];
    uint8_t count = 0;
    const char* emulate = getenv("TOUCHFRAME_EMULATE");
    /* A variable that is set but empty counts as not emulated. */
    const int emulated = emulate && *emulate;
    int faults = 0, i, rc;

    rc = VZ_GetDevSubscriptList(list, &count);
    if (rc != 0 || count == 0) {
        printf("No touch frame found.%s\n",
               emulated ? "" : " Set TOUCHFRAME_EMULATE (for example \"old:Touch p503,new:Lindquay-70\") to try emulated frames.");
        /* Status 2 tells "no frame" apart from 1, which means that a step failed. */
        return 2;
    }
    printf("Quennet demo: %d frame%s found%s\n", count, count == 1 ? "" : "s", emulated ? " (emulated)" : "");

    for (i = 0; i < count; ++i) {
        uint8_t info[VZ_INFO_BLOCK_SIZE];
        int is_new = 0, frame_faults;
        printf("\n");
        /* Opening keeps an open frame: close to switch. */
        if ((rc = VZ_Close()) != 0)
            faults += failed("closing the frame", rc);
        /* A frame that does not open is counted and skipped, and the remaining frames still get
           their turn. */
        if ((rc = VZ_Open(list[i])) != 0) {
            faults += failed("opening the frame", rc);
            continue;
        }
        frame_faults = show_identity(list[i], &is_new, info);
        /* Each stage runs only if the one before it had no fault: the control test needs is_new,
           and the upgrade needs a filled info. */
        if (!frame_faults)
            frame_faults += exercise_control(is_new);
        if (!frame_faults) {
            /* Only emulated frames get this far, because the image is a byte pattern and not
               working firmware for a real device. */
            if (emulated)
                frame_faults += exercise_upgrade(info);
            else
                printf("  firmware upgrade skipped: the demo image is only for emulated frames\n");
        }
        printf("  %s\n", frame_faults ? "FAILED" : "all steps OK");
        faults += frame_faults;
    }
    /* The close inside the loop runs before each open, so the last frame is still open here. */
    if ((rc = VZ_Close()) != 0)
        faults += failed("closing the frame", rc);
    printf("\n%s\n", faults ? "Some steps failed." : "Every frame passed every step.");
    return faults ? 1 : 0;
}
