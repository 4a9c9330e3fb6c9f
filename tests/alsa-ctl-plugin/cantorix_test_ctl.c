/*
 * ALSA external control plugin for the tests: a sound card whose mixer
 * controls live in a text file, so a test can set capture gains before it
 * builds an audio processing module, read back what the module wrote, and
 * make the card fail on purpose.
 *
 * State file, one entry per line ('#' starts a comment):
 *   control <min> <max> <value> <flags> <name...>
 *       an integer control of one channel; flags is "-" or "inactive"
 *   fail <open|load|read|write>
 *       open: the card cannot be opened; load: listing the controls fails;
 *       read/write: reading/writing any control value fails with EIO
 *
 * The file is read again before every operation and rewritten after every
 * successful write, so tests and amixer see the same values.
 *
 * Configuration (see the generated test configuration):
 *   ctl.hw { type cantorix_test  card $CARD  state "<path of the state file>" }
 */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* load_state ignores control lines beyond this count. */
#define MAX_CONTROLS 32
/* snprintf truncates longer names to 43 characters and a terminator. */
#define MAX_NAME 44 /* SNDRV_CTL_ELEM_ID_NAME_MAXLEN */

struct control {
  char name[MAX_NAME];
  long min, max, value;
  int inactive;
  /* Such a control reports a value count of 0 in get_attribute. */
  int no_values; /* a broken driver's control: zero values */
};

/* ext.private_data points back at this struct, which is how card_of finds it from each callback. */
struct test_card {
  snd_ctl_ext_t ext;
  char state_path[4096];
  struct control controls[MAX_CONTROLS];
  int count;
  int fail_open, fail_load, fail_read, fail_write;
};

/* Reads the file again and resets count and the fail flags first, so deleting a line from the file
   clears it. Lines that are neither form are skipped. For example, "control 0 31 20 - ADC1 PGA
   gain" gives min 0, max 31, value 20 and the name "ADC1 PGA gain". If the file cannot be opened,
   -errno is returned and the previous table is kept. */
static int load_state(struct test_card *card) {
  FILE *f = fopen(card->state_path, "r");
  if (!f) return -errno;
  char line[512];
  card->count = 0;
  card->fail_open = card->fail_load = card->fail_read = card->fail_write = 0;
  while (fgets(line, sizeof line, f)) {
    /* Removes the line ending so it does not become part of a control's name. */
    line[strcspn(line, "\r\n")] = 0;
    char what[16];
    long min, max, value;
    char flags[32];
    int name_at = 0;
    /* An unknown fail keyword is ignored. */
    if (sscanf(line, " fail %15s", what) == 1) {
      if (!strcmp(what, "open")) card->fail_open = 1;
      else if (!strcmp(what, "load")) card->fail_load = 1;
      else if (!strcmp(what, "read")) card->fail_read = 1;
      else if (!strcmp(what, "write")) card->fail_write = 1;
    } else if (sscanf(line, " control %ld %ld %ld %31s %n", &min, &max, &value, flags, &name_at) == 4 && name_at > 0 &&
               line[name_at] && card->count < MAX_CONTROLS) {
      /* %n is not counted in sscanf's result, hence == 4. name_at > 0 with a non-empty rest means
         the name was present; a control line without a name is skipped. */
      struct control *c = &card->controls[card->count++];
      snprintf(c->name, sizeof c->name, "%s", line + name_at);
      c->min = min;
      c->max = max;
      c->value = value;
      /* The flags are matched as substrings, so "inactive,novalues" sets both and "-" sets
         neither. */
      c->inactive = strstr(flags, "inactive") != NULL;
      c->no_values = strstr(flags, "novalues") != NULL;
    }
  }
  fclose(f);
  return 0;
}

static int save_state(const struct test_card *card) {
  /* Room for a state_path of up to 4096 bytes plus ".tmp". */
  char tmp[4200];
  snprintf(tmp, sizeof tmp, "%s.tmp", card->state_path);
  /* The file is written to a temporary file and renamed over the state file, so a reader never
     sees it half written. */
  FILE *f = fopen(tmp, "w");
  if (!f) return -errno;
  fprintf(f, "# cantorix test card state\n");
  for (int i = 0; i < card->count; ++i) {
    const struct control *c = &card->controls[i];
    /* The flags are written in the form load_state parses back. */
    const char *flags = c->inactive ? (c->no_values ? "inactive,novalues" : "inactive") : (c->no_values ? "novalues" : "-");
    fprintf(f, "control %ld %ld %ld %s %s\n", c->min, c->max, c->value, flags, c->name);
  }
  /* The fail lines are written back so that a successful write keeps the injected failures. */
  if (card->fail_open) fprintf(f, "fail open\n");
  if (card->fail_load) fprintf(f, "fail load\n");
  if (card->fail_read) fprintf(f, "fail read\n");
  if (card->fail_write) fprintf(f, "fail write\n");
  if (fclose(f) != 0) return -errno;
  return rename(tmp, card->state_path) == 0 ? 0 : -errno;
}

static struct test_card *card_of(snd_ctl_ext_t *ext) { return (struct test_card *)ext->private_data; }

/* Frees the card that the open function allocated; nothing else releases it. */
static void test_close(snd_ctl_ext_t *ext) { free(card_of(ext)); }

/* The control table and the fail flags are refreshed here, so a listing reflects the file at that
   moment. */
static int test_elem_count(snd_ctl_ext_t *ext) {
  struct test_card *card = card_of(ext);
  int err = load_state(card);
  if (err < 0) return err;
  return card->count;
}

/* Uses the table loaded by elem_count; a "fail load" entry makes each listing call return EIO. */
static int test_elem_list(snd_ctl_ext_t *ext, unsigned int offset, snd_ctl_elem_id_t *id) {
  struct test_card *card = card_of(ext);
  if (card->fail_load) return -EIO;
  if (offset >= (unsigned)card->count) return -EINVAL;
  snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(id, card->controls[offset].name);
  return 0;
}

/* The key is the control's index in the most recently loaded table. */
static snd_ctl_ext_key_t test_find_elem(snd_ctl_ext_t *ext, const snd_ctl_elem_id_t *id) {
  struct test_card *card = card_of(ext);
  const char *name = snd_ctl_elem_id_get_name(id);
  for (int i = 0; i < card->count; ++i)
    if (!strcmp(card->controls[i].name, name)) return (snd_ctl_ext_key_t)i;
  return SND_CTL_EXT_KEY_NOT_FOUND;
}

static int test_get_attribute(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, int *type, unsigned int *acc,
                              unsigned int *count) {
  struct test_card *card = card_of(ext);
  /* The key is checked against count because a reload may have shrunk the table since the key was
     issued. */
  if (key >= (snd_ctl_ext_key_t)card->count) return -EINVAL;
  *type = SND_CTL_ELEM_TYPE_INTEGER;
  *acc = SND_CTL_EXT_ACCESS_READWRITE | (card->controls[key].inactive ? SND_CTL_EXT_ACCESS_INACTIVE : 0);
  *count = card->controls[key].no_values ? 0 : 1;
  return 0;
}

static int test_get_integer_info(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *imin, long *imax, long *istep) {
  struct test_card *card = card_of(ext);
  if (key >= (snd_ctl_ext_key_t)card->count) return -EINVAL;
  *imin = card->controls[key].min;
  *imax = card->controls[key].max;
  *istep = 1;
  return 0;
}

static int test_read_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value) {
  struct test_card *card = card_of(ext);
  /* The file is reloaded before reading, so a test's edits to it are seen at once. */
  int err = load_state(card);
  if (err < 0) return err;
  if (key >= (snd_ctl_ext_key_t)card->count) return -EINVAL;
  if (card->fail_read) return -EIO;
  *value = card->controls[key].value;
  return 0;
}

static int test_write_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value) {
  struct test_card *card = card_of(ext);
  int err = load_state(card);
  if (err < 0) return err;
  if (key >= (snd_ctl_ext_key_t)card->count) return -EINVAL;
  if (card->fail_write) return -EIO;
  struct control *c = &card->controls[key];
  /* A value outside the control's range is rejected; for example, 40 is refused when max is 31. */
  if (*value < c->min || *value > c->max) return -EINVAL;
  int changed = c->value != *value;
  c->value = *value;
  err = save_state(card);
  /* Returns 1 when the value changed and 0 when it was already equal, unless saving failed. */
  return err < 0 ? err : changed;
}

static int test_read_event(snd_ctl_ext_t *ext, snd_ctl_elem_id_t *id, unsigned int *event_mask) {
  (void)ext;
  (void)id;
  (void)event_mask;
  /* The card raises no events: this always returns -EAGAIN, and poll_fd is set to -1 below. */
  return -EAGAIN;
}

static const snd_ctl_ext_callback_t test_callbacks = {
    .close = test_close,
    .elem_count = test_elem_count,
    .elem_list = test_elem_list,
    .find_elem = test_find_elem,
    .get_attribute = test_get_attribute,
    .get_integer_info = test_get_integer_info,
    .read_integer = test_read_integer,
    .write_integer = test_write_integer,
    .read_event = test_read_event,
};

/* Opens the card from its configuration. Only "state" is used; "comment", "type", "hint" and
   "card" are accepted and ignored, and any other field is an error. */
SND_CTL_PLUGIN_DEFINE_FUNC(cantorix_test) {
  (void)root;
  const char *state = NULL;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint") || !strcmp(id, "card")) continue;
    if (!strcmp(id, "state")) {
      if (snd_config_get_string(n, &state) < 0) {
        SNDERR("cantorix_test: state must be a string");
        return -EINVAL;
      }
      continue;
    }
    SNDERR("cantorix_test: unknown field %s", id);
    return -EINVAL;
  }
  /* A missing or empty state path is an error. */
  if (!state || !*state) {
    SNDERR("cantorix_test: no state file given");
    return -EINVAL;
  }

  struct test_card *card = calloc(1, sizeof *card);
  if (!card) return -ENOMEM;
  snprintf(card->state_path, sizeof card->state_path, "%s", state);
  /* The state is loaded once at open, so a missing file or a "fail open" entry makes the open
     itself fail, with -errno from fopen or with -ENODEV. */
  int err = load_state(card);
  if (err == 0 && card->fail_open) err = -ENODEV;
  if (err < 0) {
    free(card);
    return err;
  }

  card->ext.version = SND_CTL_EXT_VERSION;
  card->ext.card_idx = 0;
  snprintf(card->ext.id, sizeof card->ext.id, "CantorixTest");
  snprintf(card->ext.driver, sizeof card->ext.driver, "cantorix_test");
  snprintf(card->ext.name, sizeof card->ext.name, "Cantorix test card");
  snprintf(card->ext.longname, sizeof card->ext.longname, "Cantorix test card (state in a file)");
  snprintf(card->ext.mixername, sizeof card->ext.mixername, "Cantorix test mixer");
  /* There is no descriptor to poll, to match read_event. */
  card->ext.poll_fd = -1;
  card->ext.callback = &test_callbacks;
  /* card_of reads this back-pointer in every callback. */
  card->ext.private_data = card;

  /* On success the card stays allocated until test_close frees it; on failure it is freed here. */
  err = snd_ctl_ext_create(&card->ext, name, mode);
  if (err < 0) {
    free(card);
    return err;
  }
  *handlep = card->ext.handle;
  return 0;
}

/* SND_CTL_PLUGIN_SYMBOL without its second ';', which pedantic builds flag. */
SND_DLSYM_BUILD_VERSION(SND_CTL_PLUGIN_ENTRY(cantorix_test), SND_CONTROL_DLSYM_VERSION)
