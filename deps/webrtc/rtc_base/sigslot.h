/*
 * Connections are recorded on both sides: a signal owns a list of heap-allocated connection
 * objects, and a receiver keeps a set of the signals that point at it. connect() fills both, and
 * whichever side is destroyed first uses its own record to remove itself from the other. Emitting
 * walks the list with a cursor stored in the signal, so removals made by a running slot can move
 * it on. Both sides inherit their lock from a policy class, and a signal keeps its lock for the
 * whole emission, slot calls included. The mutexes are therefore recursive, because a slot may
 * call back into the same signal.
 */
#ifndef RTC_BASE_SIGSLOT_H_
#define RTC_BASE_SIGSLOT_H_

// Signals and slots in the manner of sigslot: a signal calls every connected
// member function of objects derived from has_slots<>. A connection ends
// when either side is destroyed or disconnects, so a signal never calls into
// a destroyed object. Emitting is safe against slots that disconnect
// themselves or others while the signal runs.
//
//   class Listener : public sigslot::has_slots<> {
//    public:
//     void OnData(const char* data, size_t len);
//   };
//   sigslot::signal2<const char*, size_t> SignalData;
//   SignalData.connect(&listener, &Listener::OnData);
//   SignalData(buf, n);

#include <stddef.h>

#include <list>
#include <mutex>
#include <set>

namespace sigslot {

// Locking policies.
class single_threaded {
 public:
  // Locking does nothing here, so objects with this policy must stay on one thread or be guarded
  // from outside.
  void lock() {}
  void unlock() {}
};

// One lock for every object using this policy.
class multi_threaded_global {
 public:
  void lock() { get_mutex().lock(); }
  void unlock() { get_mutex().unlock(); }

 private:
  // The mutex is allocated once and never freed, so it still works when static objects holding
  // signals are destroyed at exit.
  static std::recursive_mutex& get_mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex();
    return *m;
  }
};

// One lock per object.
class multi_threaded_local {
 public:
  multi_threaded_local() {}
  // A mutex cannot be copied, so a copy starts with its own unlocked one, and assignment leaves
  // the existing one in place.
  multi_threaded_local(const multi_threaded_local&) {}
  multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

#ifndef SIGSLOT_DEFAULT_MT_POLICY
// The policy is part of the type of signals and receivers, so a program that overrides this macro
// needs the same value in every source file that includes the header.
#define SIGSLOT_DEFAULT_MT_POLICY multi_threaded_local
#endif

// Ties the lock to a scope, so early returns such as the one in is_connected release it too.
template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* mtx) : m_mutex(mtx) { m_mutex->lock(); }
  ~lock_block() { m_mutex->unlock(); }

 private:
  mt_policy* m_mutex;
};

class _signal_base_interface;

// Signals refer to receivers through this interface without owning them; the protected destructor
// stops code from deleting a receiver through it.
class has_slots_interface {
 public:
  virtual void signal_connect(_signal_base_interface* sender) = 0;
  virtual void signal_disconnect(_signal_base_interface* sender) = 0;
  virtual void disconnect_all() = 0;

 protected:
  virtual ~has_slots_interface() {}
};

class _signal_base_interface {
 public:
  virtual void slot_disconnect(has_slots_interface* pslot) = 0;
  virtual void slot_duplicate(const has_slots_interface* poldslot,
                              has_slots_interface* pnewslot) = 0;

 protected:
  virtual ~_signal_base_interface() {}
};

template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class has_slots : public has_slots_interface, public mt_policy {
 private:
  typedef std::set<_signal_base_interface*> sender_set;
  typedef sender_set::const_iterator const_iterator;

 public:
  has_slots() {}

  // Copying a receiver copies its subscriptions: the sender adds a connection to the new object,
  // and is recorded here so that the copy can detach independently of the original.
  has_slots(const has_slots& hs) : has_slots_interface(), mt_policy() {
    lock_block<mt_policy> lock(this);
    for (_signal_base_interface* sender : hs.m_senders) {
      sender->slot_duplicate(&hs, this);
      m_senders.insert(sender);
    }
  }
  has_slots& operator=(const has_slots&) = delete;

  ~has_slots() override { this->disconnect_all(); }

  void signal_connect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(this);
    m_senders.insert(sender);
  }

  void signal_disconnect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(this);
    m_senders.erase(sender);
  }

  void disconnect_all() override {
    // The set is swapped out under the lock and walked without it. Signals take their own lock
    // first and the receiver's second, so calling them with this lock held would take the two in
    // opposite order and could deadlock.
    sender_set senders;
    {
      lock_block<mt_policy> lock(this);
      senders.swap(m_senders);
    }
    for (_signal_base_interface* sender : senders) {
      sender->slot_disconnect(this);
    }
  }

 private:
  // A signal connected several times to this object appears once, so signal_disconnect may be
  // called only when the signal's last connection to it is gone.
  sender_set m_senders;
};

namespace internal {

// Hides the receiver's class, so that one signal can keep slots of unrelated classes in a single
// list.
template <class... Args>
class _connection_base {
 public:
  virtual ~_connection_base() {}
  virtual has_slots_interface* getdest() const = 0;
  virtual void emit(Args... args) = 0;
  virtual _connection_base* clone() const = 0;
  virtual _connection_base* duplicate(has_slots_interface* pnewdest) const = 0;
};

template <class dest_type, class... Args>
class _connection : public _connection_base<Args...> {
 public:
  typedef void (dest_type::*method_type)(Args...);
  _connection(dest_type* pobject, method_type pmemfun)
      : m_pobject(pobject), m_pmemfun(pmemfun) {}

  has_slots_interface* getdest() const override { return m_pobject; }
  void emit(Args... args) override { (m_pobject->*m_pmemfun)(args...); }
  _connection_base<Args...>* clone() const override {
    return new _connection(*this);
  }
  _connection_base<Args...>* duplicate(
      has_slots_interface* pnewdest) const override {
    // The cast is unchecked: pnewdest must point to a dest_type object, as a copy of the old
    // receiver does.
    return new _connection(static_cast<dest_type*>(pnewdest), m_pmemfun);
  }

 private:
  dest_type* m_pobject;
  method_type m_pmemfun;
};

}  // namespace internal

template <class mt_policy, class... Args>
class signal_with_thread_policy : public _signal_base_interface,
                                  public mt_policy {
 protected:
  typedef internal::_connection_base<Args...> connection;
  typedef std::list<connection*> connections_list;
  typedef typename connections_list::iterator iterator;

 public:
  signal_with_thread_policy() : m_current_iterator(m_connected_slots.end()) {}

  // A copy connects the same slots.
  signal_with_thread_policy(const signal_with_thread_policy& s)
      : _signal_base_interface(), mt_policy(),
        m_current_iterator(m_connected_slots.end()) {
    // Locking changes the mutex, hence the const_cast on a source that is otherwise only read.
    lock_block<mt_policy> lock(const_cast<signal_with_thread_policy*>(&s));
    for (connection* c : s.m_connected_slots) {
      c->getdest()->signal_connect(this);
      m_connected_slots.push_back(c->clone());
    }
  }
  signal_with_thread_policy& operator=(const signal_with_thread_policy&) = delete;

  ~signal_with_thread_policy() override { disconnect_all(); }

  template <class desttype>
  void connect(desttype* pclass, void (desttype::*pmemfun)(Args...)) {
    lock_block<mt_policy> lock(this);
    // Nothing looks for an existing connection, so connecting the same method twice makes it run
    // twice per emission.
    m_connected_slots.push_back(
        new internal::_connection<desttype, Args...>(pclass, pmemfun));
    pclass->signal_connect(static_cast<_signal_base_interface*>(this));
  }

  void emit(Args... args) {
    lock_block<mt_policy> lock(this);
    m_current_iterator = m_connected_slots.begin();
    while (m_current_iterator != m_connected_slots.end()) {
      // The cursor moves on before the slot runs, and conn is not used after the call, so a slot
      // may delete its own connection. With slots A, B and C the cursor stands at B while A runs.
      // A slot connected meanwhile goes to the back and is reached in this emission unless the
      // cursor is already at the end.
      connection* conn = *m_current_iterator;
      ++m_current_iterator;
      conn->emit(args...);
    }
  }

  void operator()(Args... args) { emit(args...); }

  bool is_empty() {
    lock_block<mt_policy> lock(this);
    return m_connected_slots.empty();
  }

  bool is_connected(has_slots_interface* pclass) {
    lock_block<mt_policy> lock(this);
    for (connection* c : m_connected_slots) {
      if (c->getdest() == pclass) return true;
    }
    return false;
  }

  void disconnect_all() {
    lock_block<mt_policy> lock(this);
    while (!m_connected_slots.empty()) {
      connection* c = m_connected_slots.front();
      m_connected_slots.pop_front();
      has_slots_interface* dest = c->getdest();
      delete c;
      // Only tell the slot object when no other connection to it remains.
      bool still = false;
      // With two connections to one receiver, the first removal finds the second and stays silent.
      // Telling the receiver then would make it forget a signal that still points at it.
      for (connection* o : m_connected_slots) {
        if (o->getdest() == dest) still = true;
      }
      if (!still) dest->signal_disconnect(static_cast<_signal_base_interface*>(this));
    }
    // The removals above bypass erase(), so the cursor may refer to a freed node. Moving it to the
    // end also stops an emission in progress after the current slot.
    m_current_iterator = m_connected_slots.end();
  }

  void disconnect(has_slots_interface* pclass) {
    lock_block<mt_policy> lock(this);
    bool found = false;
    iterator it = m_connected_slots.begin();
    while (it != m_connected_slots.end()) {
      if ((*it)->getdest() == pclass) {
        delete *it;
        it = erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    // One call covers all the removed connections, and a receiver that was not connected is left
    // untouched.
    if (found) pclass->signal_disconnect(static_cast<_signal_base_interface*>(this));
  }

  // Called by a has_slots object that goes away.
  void slot_disconnect(has_slots_interface* pslot) override {
    // The receiver has already dropped this signal from its set, so it is not called back.
    lock_block<mt_policy> lock(this);
    iterator it = m_connected_slots.begin();
    while (it != m_connected_slots.end()) {
      if ((*it)->getdest() == pslot) {
        delete *it;
        it = erase(it);
      } else {
        ++it;
      }
    }
  }

  void slot_duplicate(const has_slots_interface* oldtarget,
                      has_slots_interface* newtarget) override {
    lock_block<mt_policy> lock(this);
    // The loop also reaches the entries it appends, but they name newtarget and do not match, so
    // it ends.
    for (iterator it = m_connected_slots.begin(); it != m_connected_slots.end();
         ++it) {
      if ((*it)->getdest() == oldtarget) {
        m_connected_slots.push_back((*it)->duplicate(newtarget));
      }
    }
  }

 private:
  // Erases while keeping an emit in progress on track.
  iterator erase(iterator it) {
    // If the doomed entry is the one emit would visit next, the post-increment moves the cursor on
    // and still hands the old position to erase. When A disconnects B while running, the cursor
    // goes from B to C.
    iterator next = m_connected_slots.erase(it == m_current_iterator
                                                ? m_current_iterator++
                                                : it);
    return next;
  }

  // Declared before the cursor because the constructors initialise the cursor from this list's
  // end().
  connections_list m_connected_slots;
  iterator m_current_iterator;
};

// The policy comes last here so that it can have a default, but first in the class because the
// argument pack must end the list.
template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal0 = signal_with_thread_policy<mt_policy>;
template <class A1, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal1 = signal_with_thread_policy<mt_policy, A1>;
template <class A1, class A2, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal2 = signal_with_thread_policy<mt_policy, A1, A2>;
template <class A1, class A2, class A3,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal3 = signal_with_thread_policy<mt_policy, A1, A2, A3>;
template <class A1, class A2, class A3, class A4,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal4 = signal_with_thread_policy<mt_policy, A1, A2, A3, A4>;
template <class A1, class A2, class A3, class A4, class A5,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal5 = signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5>;
template <class A1, class A2, class A3, class A4, class A5, class A6,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal6 = signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5, A6>;
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal7 =
    signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5, A6, A7>;
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7,
          class A8, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
using signal8 =
    signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5, A6, A7, A8>;

// signal<Args...> with the default policy.
template <class... Args>
using signal = signal_with_thread_policy<SIGSLOT_DEFAULT_MT_POLICY, Args...>;

}  // namespace sigslot

#endif  // RTC_BASE_SIGSLOT_H_
