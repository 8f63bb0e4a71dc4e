#ifndef RTC_BASE_BIND_H_
#define RTC_BASE_BIND_H_

// rtc::Bind makes a functor from a function or a member function and its
// arguments, copied into the functor:
//
//   thread->Invoke<int>(RTC_FROM_HERE, rtc::Bind(&Foo::Add, &foo, 1, 2));
//   invoker.AsyncInvoke<void>(RTC_FROM_HERE, thread,
//                             rtc::Bind(&Foo::Run, foo_refptr, text));
//
// A reference-counted object (one with AddRef and Release) is held through a
// scoped_refptr, so it lives as long as the functor; any other object is
// held by plain pointer and must outlive the call (rtc::Unretained forces a
// plain pointer for a reference-counted one).

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "rtc_base/scoped_ref_ptr.h"

namespace rtc {
namespace detail {

template <class T>
struct identity {
  typedef T type;
};

template <class T, class = void>
struct IsRefCounted : std::false_type {};
template <class T>
struct IsRefCounted<T, decltype(std::declval<T*>()->AddRef(),
                                std::declval<T*>()->Release(), void())>
    : std::true_type {};

template <class T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* o) : ptr_(o) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

template <class T>
struct PointerType {
  typedef typename std::conditional<IsRefCounted<T>::value, scoped_refptr<T>,
                                    T*>::type type;
};

template <class T>
struct PointerType<UnretainedWrapper<T>> {
  typedef T* type;
};

template <class T>
inline T* UnwrapPointer(T* p) { return p; }
template <class T>
inline T* UnwrapPointer(const scoped_refptr<T>& p) { return p.get(); }
template <class T>
inline T* UnwrapPointer(const UnretainedWrapper<T>& p) { return p.get(); }

}  // namespace detail

template <class T>
static inline detail::UnretainedWrapper<T> Unretained(T* o) {
  return detail::UnretainedWrapper<T>(o);
}

template <class ObjectT, class MethodT, class R, class... Args>
class MethodFunctor {
 public:
  template <class P, class... CallArgs>
  MethodFunctor(MethodT method, P&& object, CallArgs&&... args)
      : method_(method),
        object_(detail::UnwrapPointer(object)),
        args_(std::forward<CallArgs>(args)...) {}
  R operator()() const {
    return CallMethod(std::index_sequence_for<Args...>());
  }

 private:
  template <size_t... S>
  R CallMethod(std::index_sequence<S...>) const {
    return (object_->*method_)(std::get<S>(args_)...);
  }

  MethodT method_;
  typename detail::PointerType<ObjectT>::type object_;
  std::tuple<typename std::decay<Args>::type...> args_;
};

template <class FunctorT, class R, class... Args>
class Functor {
 public:
  template <class... CallArgs>
  explicit Functor(const FunctorT& functor, CallArgs&&... args)
      : functor_(functor), args_(std::forward<CallArgs>(args)...) {}
  R operator()() const { return CallFunction(std::index_sequence_for<Args...>()); }

 private:
  template <size_t... S>
  R CallFunction(std::index_sequence<S...>) const {
    return functor_(std::get<S>(args_)...);
  }

  FunctorT functor_;
  std::tuple<typename std::decay<Args>::type...> args_;
};

// The older fixed-arity names.
template <class ObjectT, class MethodT, class R>
using MethodFunctor0 = MethodFunctor<ObjectT, MethodT, R>;
template <class ObjectT, class MethodT, class R, class P1>
using MethodFunctor1 = MethodFunctor<ObjectT, MethodT, R, P1>;
template <class ObjectT, class MethodT, class R, class P1, class P2>
using MethodFunctor2 = MethodFunctor<ObjectT, MethodT, R, P1, P2>;
template <class ObjectT, class MethodT, class R, class P1, class P2, class P3>
using MethodFunctor3 = MethodFunctor<ObjectT, MethodT, R, P1, P2, P3>;
template <class ObjectT, class MethodT, class R, class P1, class P2, class P3,
          class P4>
using MethodFunctor4 = MethodFunctor<ObjectT, MethodT, R, P1, P2, P3, P4>;
template <class ObjectT, class MethodT, class R, class P1, class P2, class P3,
          class P4, class P5>
using MethodFunctor5 = MethodFunctor<ObjectT, MethodT, R, P1, P2, P3, P4, P5>;
template <class ObjectT, class MethodT, class R, class P1, class P2, class P3,
          class P4, class P5, class P6>
using MethodFunctor6 =
    MethodFunctor<ObjectT, MethodT, R, P1, P2, P3, P4, P5, P6>;
template <class ObjectT, class MethodT, class R, class P1, class P2, class P3,
          class P4, class P5, class P6, class P7>
using MethodFunctor7 =
    MethodFunctor<ObjectT, MethodT, R, P1, P2, P3, P4, P5, P6, P7>;
template <class ObjectT, class MethodT, class R, class P1, class P2, class P3,
          class P4, class P5, class P6, class P7, class P8>
using MethodFunctor8 =
    MethodFunctor<ObjectT, MethodT, R, P1, P2, P3, P4, P5, P6, P7, P8>;
template <class ObjectT, class MethodT, class R, class P1, class P2, class P3,
          class P4, class P5, class P6, class P7, class P8, class P9>
using MethodFunctor9 =
    MethodFunctor<ObjectT, MethodT, R, P1, P2, P3, P4, P5, P6, P7, P8, P9>;


// Member function on a plain pointer (or a reference-counted object).
template <class ObjectT, class R, class... Args>
MethodFunctor<ObjectT, R (ObjectT::*)(Args...), R, Args...> Bind(
    R (ObjectT::*method)(Args...),
    typename detail::identity<ObjectT>::type* object,
    typename detail::identity<Args>::type... args) {
  return MethodFunctor<ObjectT, R (ObjectT::*)(Args...), R, Args...>(
      method, object, args...);
}

template <class ObjectT, class R, class... Args>
MethodFunctor<const ObjectT, R (ObjectT::*)(Args...) const, R, Args...> Bind(
    R (ObjectT::*method)(Args...) const,
    typename detail::identity<const ObjectT>::type* object,
    typename detail::identity<Args>::type... args) {
  return MethodFunctor<const ObjectT, R (ObjectT::*)(Args...) const, R,
                       Args...>(method, object, args...);
}

template <class ObjectT, class U, class R, class... Args>
MethodFunctor<ObjectT, R (ObjectT::*)(Args...), R, Args...> Bind(
    R (ObjectT::*method)(Args...),
    const scoped_refptr<U>& object,
    typename detail::identity<Args>::type... args) {
  return MethodFunctor<ObjectT, R (ObjectT::*)(Args...), R, Args...>(
      method, object, args...);
}

template <class ObjectT, class U, class R, class... Args>
MethodFunctor<detail::UnretainedWrapper<ObjectT>, R (ObjectT::*)(Args...), R,
              Args...>
Bind(R (ObjectT::*method)(Args...),
     detail::UnretainedWrapper<U> object,
     typename detail::identity<Args>::type... args) {
  return MethodFunctor<detail::UnretainedWrapper<ObjectT>,
                       R (ObjectT::*)(Args...), R, Args...>(method, object,
                                                            args...);
}

// Plain function.
template <class R, class... Args>
Functor<R (*)(Args...), R, Args...> Bind(
    R (*function)(Args...),
    typename detail::identity<Args>::type... args) {
  return Functor<R (*)(Args...), R, Args...>(function, args...);
}

}  // namespace rtc

#endif  // RTC_BASE_BIND_H_
