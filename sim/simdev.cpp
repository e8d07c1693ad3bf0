// simdev: run a command with a simulated SSP device at /dev/ssp.
//
// The device is an umockdev node whose ioctls are answered here, so the
// program under test uses its ordinary open/ioctl/close calls unchanged.
//
//   simdev [--ssp MAP] [--ssp-reject] [--log FILE] -- command [args...]
//
// MAP is "ADDR=VALUE,..." (numbers in C notation); a register missing from
// the map reads as 0. --ssp-reject makes the driver fail every read with EIO.
// With --log every read is appended to FILE as "ssp read ADDR". The exit
// status is the command's.
#include <umockdev.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

namespace
{

struct Options {
	bool ssp = false;
	bool ssp_reject = false;
	std::map<uint32_t, uint32_t> regs;
	std::string log;
};

Options opts;
GMainLoop *loop;
int child_status = 1;

void log_event(const std::string &line)
{
	if (opts.log.empty())
		return;
	FILE *f = fopen(opts.log.c_str(), "a");
	if (f == nullptr)
		return;
	fprintf(f, "%s\n", line.c_str());
	fclose(f);
}

bool parse_map(const char *text)
{
	std::string s(text);
	size_t pos = 0;
	while (pos < s.size()) {
		size_t end = s.find(',', pos);
		if (end == std::string::npos)
			end = s.size();
		std::string item = s.substr(pos, end - pos);
		size_t eq = item.find('=');
		if (eq == std::string::npos)
			return false;
		opts.regs[static_cast<uint32_t>(strtoul(item.substr(0, eq).c_str(), nullptr, 0))] =
		    static_cast<uint32_t>(strtoul(item.substr(eq + 1).c_str(), nullptr, 0));
		pos = end + 1;
	}
	return true;
}

gboolean on_ssp_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer)
{
	if (umockdev_ioctl_client_get_request(client) != 1 || opts.ssp_reject) {
		log_event("ssp reject");
		umockdev_ioctl_client_complete(client, -1, opts.ssp_reject ? EIO : ENOTTY);
		return TRUE;
	}
	GError *err = nullptr;
	UMockdevIoctlData *word =
	    umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(uint32_t), &err);
	if (word == nullptr) {
		g_error_free(err);
		umockdev_ioctl_client_complete(client, -1, EFAULT);
		return TRUE;
	}
	uint32_t addr = 0;
	memcpy(&addr, word->data, sizeof addr);
	auto it = opts.regs.find(addr);
	uint32_t value = it == opts.regs.end() ? 0 : it->second;
	memcpy(word->data, &value, sizeof value);
	char line[64];
	snprintf(line, sizeof line, "ssp read %#x", addr);
	log_event(line);
	umockdev_ioctl_client_complete(client, 0, 0);
	return TRUE;
}

UMockdevIoctlBase *add_device(UMockdevTestbed *tb, const char *name, GCallback on_ioctl)
{
	std::string devname = std::string("/dev/") + name;
	// "N:" makes umockdev create the node under its /dev.
	std::string desc = std::string("P: /devices/virtual/misc/") + name + "\nN: " + name +
	                   "\nE: DEVNAME=" + devname + "\nE: SUBSYSTEM=misc\nA: dev=10:99\n";
	GError *perr = nullptr;
	if (!umockdev_testbed_add_from_string(tb, desc.c_str(), &perr)) {
		fprintf(stderr, "simdev: cannot add %s: %s\n", devname.c_str(), perr->message);
		exit(2);
	}
	UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
	g_signal_connect(handler, "handle-ioctl", on_ioctl, nullptr);
	GError *err = nullptr;
	if (!umockdev_testbed_attach_ioctl(tb, devname.c_str(), handler, &err)) {
		fprintf(stderr, "simdev: cannot attach %s: %s\n", devname.c_str(), err->message);
		exit(2);
	}
	return handler;
}

void on_child_exit(GPid, gint status, gpointer)
{
	child_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	g_main_loop_quit(loop);
}

// Forward stop requests to the command so that a wrapped daemon still sees
// them, as it would without the simulation.
pid_t child_pid;
void forward(int sig)
{
	if (child_pid > 0)
		kill(child_pid, sig);
}

int usage()
{
	fprintf(stderr, "usage: simdev [--ssp MAP] [--ssp-reject] [--log FILE] -- command [args...]\n");
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	int i = 1;
	for (; i < argc; ++i) {
		std::string a = argv[i];
		if (a == "--") {
			++i;
			break;
		}
		if (a == "--ssp" && i + 1 < argc) {
			opts.ssp = true;
			if (!parse_map(argv[++i]))
				return usage();
		} else if (a == "--ssp-reject") {
			opts.ssp = opts.ssp_reject = true;
		} else if (a == "--log" && i + 1 < argc) {
			opts.log = argv[++i];
		} else {
			return usage();
		}
	}
	if (i >= argc)
		return usage();

	UMockdevTestbed *tb = umockdev_testbed_new();
	UMockdevIoctlBase *ssp = nullptr;
	if (opts.ssp)
		ssp = add_device(tb, "ssp", G_CALLBACK(on_ssp_ioctl));

	std::string preload = "libumockdev-preload.so.0";
	if (const char *old = getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
		preload += std::string(":") + old;

	loop = g_main_loop_new(nullptr, FALSE);
	child_pid = fork();
	if (child_pid < 0) {
		perror("fork");
		return 2;
	}
	if (child_pid == 0) {
		setenv("LD_PRELOAD", preload.c_str(), 1);
		execvp(argv[i], argv + i);
		fprintf(stderr, "simdev: cannot run %s: %s\n", argv[i], strerror(errno));
		_exit(127);
	}
	for (int sig : {SIGINT, SIGTERM, SIGTSTP})
		signal(sig, forward);
	g_child_watch_add(child_pid, on_child_exit, nullptr);
	g_main_loop_run(loop);

	if (ssp != nullptr)
		g_object_unref(ssp);
	g_object_unref(tb);
	g_main_loop_unref(loop);
	return child_status;
}
