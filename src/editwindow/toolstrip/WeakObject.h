#pragma once
// A delegate held weakly: only QObjects are taken, and they read as null once destroyed.
#include <QObject>
#include <QPointer>

template <class T>
class WeakObject {
 public:
  void set(T* delegate) {
    object_ = dynamic_cast<QObject*>(delegate);
    raw_ = object_ ? delegate : nullptr;
  }
  T* get() const { return object_ ? raw_ : nullptr; }

 private:
  QPointer<QObject> object_;
  T* raw_ = nullptr;
};
