# Sourced by the headless sessions that serve the RemoteDesktop portal.

# Waits (30 s at most) until the session bus's xdg-desktop-portal offers
# RemoteDesktop: the bus starts it, and it the desktop's portal, on the first
# call.
wait_for_portal() {
  for _ in $(seq 300); do
    if gdbus introspect --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
      2>/dev/null | grep -q org.freedesktop.portal.RemoteDesktop; then
      return
    fi
    sleep 0.1
  done
}
